#include "gui/shell/vi_translator.h"

#include <cstring>
#include <map>
#include <string_view>

namespace korvessa::gui {

namespace {

const std::map<std::string_view, const char*>& words() {
  static const std::map<std::string_view, const char*> table = {
      {"&Yes", "&Có"},          {"Yes", "Có"},
      {"&No", "&Không"},        {"No", "Không"},
      {"Cancel", "Hủy"},        {"&Cancel", "&Hủy"},
      {"OK", "Đồng ý"},         {"&OK", "Đồng ý"},
      {"Save", "Lưu"},          {"&Save", "&Lưu"},
      {"Close", "Đóng"},        {"&Close", "Đóng"},
      {"Apply", "Áp dụng"},     {"Yes to &All", "Có cho &tất cả"},
      {"N&o to All", "&Không cho tất cả"},
      {"Discard", "Bỏ"},        {"Retry", "Thử lại"},
      {"Ignore", "Bỏ qua"},     {"Abort", "Hủy bỏ"},
      {"Open", "Mở"},           {"&Open", "&Mở"},
      {"Choose", "Chọn"},       {"&Choose", "&Chọn"},
      {"Help", "Trợ giúp"},     {"Reset", "Đặt lại"},
  };
  return table;
}

bool translated_context(const char* context) {
  static const char* const contexts[] = {"QPlatformTheme", "QDialogButtonBox", "QMessageBox",
                                         "QFileDialog"};
  for (const char* c : contexts)
    if (std::strcmp(c, context) == 0) return true;
  return false;
}

}  // namespace

QString ViTranslator::translate(const char* context, const char* source, const char*, int) const {
  if (!context || !source || !translated_context(context)) return {};
  auto it = words().find(source);
  return it == words().end() ? QString() : QString::fromUtf8(it->second);
}

std::unique_ptr<ViTranslator> ViTranslator::make() { return std::make_unique<ViTranslator>(); }

}  // namespace korvessa::gui
