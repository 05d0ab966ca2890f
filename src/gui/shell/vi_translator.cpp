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

// The rest of Qt's own file dialog, where the desktop offers no file chooser of its own: tool
// tips, column headings, the context menu and the question before a file is replaced.
const std::map<std::string_view, const char*>& file_dialog_words() {
  static const std::map<std::string_view, const char*> table = {
      {"Look in:", "Thư mục:"},
      {"File &name:", "Tên file:"},
      {"Files of type:", "Loại file:"},
      {"Back", "Lùi lại"},
      {"Forward", "Tiến tới"},
      {"Parent Directory", "Thư mục cha"},
      {"Create New Folder", "Tạo thư mục mới"},
      {"List View", "Xem dạng danh sách"},
      {"Detail View", "Xem chi tiết"},
      {"Name", "Tên"},
      {"Size", "Cỡ"},
      {"Type", "Loại"},
      {"Date Modified", "Ngày sửa"},
      {"Computer", "Máy tính"},
      {"My Computer", "Máy tính"},
      {"&Rename", "Đổi &tên"},
      {"&Delete", "&Xóa"},
      {"Show &hidden files", "Hiện file ẩn"},
      {"&New Folder", "Thư mục &mới"},
      {"New Folder", "Thư mục mới"},
      {"All Files (*)", "Tất cả (*)"},
      {"Directory:", "Thư mục:"},
      {"%1 already exists.\nDo you want to replace it?", "%1 đã có.\nGhi đè lên file đó?"},
      {"%1\nFile not found.\nPlease verify the correct file name was given.",
       "%1\nKhông tìm thấy file.\nHãy xem lại tên file."},
      {"Are you sure you want to delete '%1'?", "Xóa '%1'?"},
      {"Could not delete directory.", "Không xóa được thư mục."},
      {"Recent Places", "Nơi mở gần đây"},
  };
  return table;
}

bool file_dialog_context(const char* context) {
  return std::strcmp(context, "QFileDialog") == 0 || std::strcmp(context, "QFileSystemModel") == 0;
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
  if (!context || !source) return {};
  if (file_dialog_context(context)) {
    auto it = file_dialog_words().find(source);
    if (it != file_dialog_words().end()) return QString::fromUtf8(it->second);
  }
  if (!translated_context(context)) return {};
  auto it = words().find(source);
  return it == words().end() ? QString() : QString::fromUtf8(it->second);
}

std::unique_ptr<ViTranslator> ViTranslator::make() { return std::make_unique<ViTranslator>(); }

}  // namespace korvessa::gui
