#pragma once

#include <QTranslator>
#include <memory>

// Vietnamese texts for the standard buttons that Qt itself supplies (message boxes, button boxes,
// the file dialog): Qt ships no Vietnamese translation of them. Every other text passes through.
namespace korvessa::gui {

class ViTranslator final : public QTranslator {
 public:
  // The translation of `source` when `context` is one of the four standard-button contexts
  // (QPlatformTheme, QDialogButtonBox, QMessageBox, QFileDialog) and the word table has it,
  // exactly as spelled (case and ampersands count), and the rest of Qt's own file dialog (its
  // QFileDialog and QFileSystemModel texts); otherwise a null text, by which Qt keeps its own
  // English text (never an empty one shown as a blank).
  QString translate(const char* context, const char* source, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return false; }

  // A new translator without a Qt parent; the caller owns it.
  static std::unique_ptr<ViTranslator> make();
};

}  // namespace korvessa::gui
