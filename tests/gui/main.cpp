// The GUI test program: one QApplication for every test, on the offscreen platform unless the
// environment chose another (ctest sets offscreen; video tests run under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <openssl/crypto.h>

#include <QThreadPool>
#include <cstring>

int main(int argc, char** argv) {
  // A window under test that starts "the recording service" with the program's own executable
  // starts this program with --recorder: it must end at once, never run every test again.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--recorder") == 0) return 0;
  // OpenSSL's clean-up at exit would take away the per-thread key of its error state while
  // threads that used it (a player's, a lookup's, the pool's) may still be ending: the state of
  // one that ends after it is then freed by no one, and the leak check counts it. Without that
  // clean-up each thread's state is freed as the thread ends, or stays held by a thread still
  // running.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  // A test may end with background work still running, its result still queued, or objects let
  // go with deleteLater inside a nested loop (a busy box's): the event loop a real start returns
  // to would finish them, so they are finished here before the application goes. Otherwise they
  // stay allocated at exit, and the address build's leak check would count them.
  QThreadPool::globalInstance()->waitForDone(10000);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return failed;
}
