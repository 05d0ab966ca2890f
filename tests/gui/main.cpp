// The GUI test program: one QApplication for every test, on the offscreen platform unless the
// environment chose another (ctest sets offscreen; video tests run under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

int main(int argc, char** argv) {
  // A window under test that starts "the recording service" with the program's own executable
  // starts this program with --recorder: it must end at once, never run every test again.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--recorder") == 0) return 0;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
