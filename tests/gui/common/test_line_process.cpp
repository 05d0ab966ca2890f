/*
 * Runs small shell scripts through LineProcess and checks the lines and exit status it signals.
 * The shared helper starts a script, turns the Qt event loop and gathers both signals into one
 * record for the tests to compare. A program that cannot be started is tested directly, since that
 * error comes out of the start call itself.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "gui/common/line_process.h"
#include "support/temp_home.h"

using korvessa::gui::LineProcess;
using korvessa::testing::TempHome;
using korvessa::testing::write_script;
namespace process = korvessa::process;

namespace {

struct Outcome {
  QStringList lines;
  // Stays empty when the deadline passes first, so each test asserts it before reading the exit
  // status.
  std::optional<process::ExitStatus> status;
  int lines_after_end = 0;
};

Outcome run(const QString& script) {
  Outcome out;
  // Declared after the record its handlers write to, so it is destroyed first.
  LineProcess p;
  QObject::connect(&p, &LineProcess::line, [&](const QString& l) {
    out.lines << l;
    if (out.status) ++out.lines_after_end;
  });
  QObject::connect(&p, &LineProcess::finished, [&](const process::ExitStatus& s) { out.status = s; });
  p.start({script.toStdString()});
  QDeadlineTimer deadline(10000);
  while (!out.status && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return out;
}

}  // namespace

TEST(LineProcess, WholeLinesAcrossReadsThenTheEnd) {
  TempHome home;
  // Lines cut inside a word, a "\r\n" cut between its two bytes, a lone "\r", stderr merged, and
  // a last line without a break written just before the exit.
  const QString script = write_script(home.root(), "talk",
                                      "#!/bin/sh\n"
                                      "printf 'DO'; sleep 0.1; printf 'NE 0 /a\\r'; sleep 0.1\n"
                                      "printf '\\nB\\rC\\n'; printf 'err\\n' >&2; sleep 0.1\n"
                                      "printf '\\n\\377\\n'\n"
                                      "printf 'tail'\n"
                                      "exit 3\n");
  const Outcome out = run(script);
  ASSERT_TRUE(out.status);
  EXPECT_EQ(out.status->kind, process::ExitKind::normal);
  EXPECT_EQ(out.status->code, 3);
  // The "\r\n" split across two writes makes one break, not an extra empty line; the "" comes from
  // the later bare "\n", and byte \377, invalid in UTF-8, becomes U+FFFD.
  EXPECT_EQ(out.lines, (QStringList{"DONE 0 /a", "B", "C", "err", "", QString(QChar(0xFFFD)), "tail"}));
  EXPECT_EQ(out.lines_after_end, 0);
}

TEST(LineProcess, OutputHeldOpenByAGrandchildDoesNotHoldTheEnd) {
  TempHome home;
  const QString script = write_script(home.root(), "fork",
                                      "#!/bin/sh\nprintf 'one\\n'\nsleep 4 &\nexit 0\n");
  // The background sleep inherits stdout, so the script's exit alone does not bring end-of-file.
  const Outcome out = run(script);
  ASSERT_TRUE(out.status);
  EXPECT_TRUE(out.status->success());
  EXPECT_EQ(out.lines, QStringList{"one"});
}

TEST(LineProcess, ProgramThatCannotStartThrows) {
  LineProcess p;
  EXPECT_THROW(p.start({"/nonexistent/korvessa-launcher"}), process::SpawnError);
  EXPECT_FALSE(p.running());
}
