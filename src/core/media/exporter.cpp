#include "core/media/exporter.h"

namespace korvessa::exporting {

ExportError::ExportError(const QString& message) : std::runtime_error(message.toStdString()) {}
Cancelled::Cancelled() : ExportError(QString()) {}

Exporter::Exporter(std::vector<Piece> pieces, QString code, LocalTime start, LocalTime end,
                   QString dest, bool burn_time, DestinationFs fs, Progress progress)
    : pieces_(std::move(pieces)), code_(std::move(code)), start_(start), end_(end),
      dest_(std::move(dest)), burn_(burn_time), fs_(std::move(fs)), progress_(std::move(progress)) {}
Exporter::~Exporter() = default;
void Exporter::cancel() { cancelled_ = true; }
QStringList Exporter::run() { throw ExportError(QString()); }
QString Exporter::final_name(const std::vector<Piece>&, int, int) const { return {}; }

}  // namespace korvessa::exporting
