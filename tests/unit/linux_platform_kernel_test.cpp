#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frontend/terminal/TerminalPrompts.h"
#include "platform/linux/LinuxStorage.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using linux_test::ReadBytes;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;
using linux_test::WriteBytes;

const char kBz2Library[] = "/usr/lib/x86_64-linux-gnu/libbz2.so.1.0";

using Compress = int (*)(char*, unsigned*, char*, unsigned, int, int, int);

// The library step as start-up does it: write the library bytes where an
// attacker planted a link, then load that name.
TEST(WriteLibraryFile, ReplacesALinkWithoutFollowingItAndLoadsTheBytesWritten) {
  ScopedLinuxPlatform os;
  std::vector<std::uint8_t> library = ReadBytes(kBz2Library);
  if (library.empty()) GTEST_SKIP() << "no " << kBz2Library;
  TempDir dir;
  std::string victim = dir / "victim", path = dir / "bv.dll";
  WriteBytes(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

  mode_t mask = umask(0);  // a careless umask must not open the file to others
  bool written = os->WriteLibraryFile(path.c_str(), library.data(), library.size());
  umask(mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(ReadBytes(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(ReadBytes(path) == library);

  // Someone swaps the name for other bytes before the load: the load still
  // gets the library that was written.
  ASSERT_EQ(unlink(path.c_str()), 0);
  WriteBytes(path, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'});
  LibraryHandle lib = os->OpenLibrary(path.c_str());
  ASSERT_NE(lib, nullptr);
  auto compress = reinterpret_cast<Compress>(os->LibraryEntry(lib, "BZ2_bzBuffToBuffCompress"));
  ASSERT_NE(compress, nullptr);
  for (const char* name : {"BZ2_bzBuffToBuffDecompress", "BZ2_bzDecompressInit", "BZ2_bzDecompress",
                           "BZ2_bzDecompressEnd"})
    EXPECT_NE(os->LibraryEntry(lib, name), nullptr) << name;
  EXPECT_EQ(os->LibraryEntry(lib, "NoSuchEntry"), nullptr);
  char text[] = "brevilon brevilon brevilon brevilon";
  char out[256];
  unsigned outSize = sizeof out;
  EXPECT_EQ(compress(out, &outSize, text, sizeof text, 1, 0, 30), 0);  // BZ_OK
  EXPECT_EQ(std::memcmp(out, "BZh1", 4), 0);
  os->CloseLibrary(lib);
}

TEST(WriteLibraryFile, FailsWhereTheFileCannotBeMade) {
  ScopedLinuxPlatform os;
  TempDir dir;
  const char bytes[] = "x";
  EXPECT_FALSE(os->WriteLibraryFile((dir / "missing/bv.dll").c_str(), bytes, 1));
  // A directory in the way is not removed.
  ASSERT_EQ(mkdir((dir / "bv.dll").c_str(), 0755), 0);
  EXPECT_FALSE(os->WriteLibraryFile((dir / "bv.dll").c_str(), bytes, 1));
  EXPECT_EQ(os->OpenLibrary((dir / "none.so").c_str()), nullptr);
}

TEST(FindResourceBytes, CarriesTheCompressionLibraryAsDataBin1113) {
  ScopedLinuxPlatform os;
  std::vector<std::uint8_t> library = ReadBytes(kBz2Library);
  if (library.empty()) GTEST_SKIP() << "no " << kBz2Library;
  const void* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(os->FindResourceBytes(1113, "DataBin", &data, &size));
  ASSERT_EQ(size, library.size());
  EXPECT_EQ(std::memcmp(data, library.data(), size), 0);
  EXPECT_FALSE(os->FindResourceBytes(1114, "DataBin", &data, &size));
  EXPECT_FALSE(os->FindResourceBytes(1113, "Other", &data, &size));
}

TEST(GetCurrentDirectory, CopiesOrTellsTheSizeNeeded) {
  ScopedLinuxPlatform os;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(cwd));
  char small[2];
  EXPECT_EQ(os->GetCurrentDirectory(sizeof small, small), length + 1);
  std::vector<char> exact(length + 1);
  EXPECT_EQ(os->GetCurrentDirectory(length + 1, exact.data()), length);
  EXPECT_STREQ(exact.data(), cwd);
}

std::atomic<std::size_t> gStackSize{0};
unsigned long RecordStack(void*) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    gStackSize = size;
  } else {
    gStackSize = 1;
  }
  return 0;
}

TEST(CreateThread, RunsTheRoutineOnA16MiBStack) {
  ScopedLinuxPlatform os;
  gStackSize = 0;
  ASSERT_TRUE(os->CreateThread(RecordStack, nullptr, 0x10000));
  for (int i = 0; i < 500 && gStackSize == 0; ++i) os->Sleep(10);
  EXPECT_GE(gStackSize.load(), 16u * 1024 * 1024);
}

TEST(Sleep, WaitsAtLeastTheTimeAsked) {
  ScopedLinuxPlatform os;
  auto start = std::chrono::steady_clock::now();
  os->Sleep(120);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

// The orderly end: what stdio still buffers reaches its file, and the code
// is the process's exit status.
TEST(ExitProcess, FlushesStdioAndEndsWithTheCode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    std::setvbuf(out, nullptr, _IOFBF, 4096);
    std::fputs("buffered trace", out);
    LinuxPlatform().ExitProcess(2424);
  }
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2424 & 0xFF);
  EXPECT_EQ(got, "buffered trace");
}

// --- Interrupts ---------------------------------------------------------------

std::atomic<int> gCause{-1};
bool NoteCause(InterruptCause cause) {
  gCause.store(static_cast<int>(cause));
  return true;
}
bool EndNow(InterruptCause) { return false; }

// In a child: the routine installed, then `act`; the child's exit code is
// 10 + the cause the routine heard (9 for none), plus 50 when `act` saw a
// write fail with EPIPE. A child the signal ended gives -signal.
int InChild(InterruptRoutine routine, void (*act)()) {
  pid_t child = fork();
  if (child == 0) {
    LinuxPlatform().WatchInterrupts(routine);
    gCause = -1;
    errno = 0;
    act();
    const int brokenPipe = errno == EPIPE ? 50 : 0;
    _exit(10 + gCause.load() + brokenPipe);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1000;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Points `fd` at a pipe whose reader has gone, and writes to it.
void WriteToLostReader(int fd) {
  int p[2];
  if (pipe(p) != 0) _exit(99);
  dup2(p[1], fd);
  close(p[0]);
  close(p[1]);
  if (::write(fd, "x", 1) >= 0) errno = 0;
}

TEST(LinuxInterrupts, EachSignalReachesTheRoutineWithItsCause) {
  struct Case {
    const char* name;
    InterruptRoutine routine;
    void (*act)();
    int code;
  } cases[] = {
      {"SIGINT", NoteCause, [] { raise(SIGINT); }, 10 + static_cast<int>(InterruptCause::kUser)},
      {"SIGTERM", NoteCause, [] { raise(SIGTERM); },
       10 + static_cast<int>(InterruptCause::kTerminate)},
      {"SIGHUP", NoteCause, [] { raise(SIGHUP); },
       10 + static_cast<int>(InterruptCause::kHangup)},
      // The write fails and the program goes on to say so.
      {"standard output's reader gone", NoteCause, [] { WriteToLostReader(STDOUT_FILENO); },
       60 + static_cast<int>(InterruptCause::kOutputClosed)},
      {"standard error's reader gone", NoteCause, [] { WriteToLostReader(STDERR_FILENO); },
       60 + static_cast<int>(InterruptCause::kErrorClosed)},
      // The image's own stream, taken later, leaves the handler in place.
      {"standard output's reader gone, after the image stream was taken", NoteCause,
       [] {
         LinuxStorage().StandardStream(kStdOutput);
         WriteToLostReader(STDOUT_FILENO);
       },
       60 + static_cast<int>(InterruptCause::kOutputClosed)},
      // A routine that wants the end at once gets it, with code 1, never
      // the signal's own end.
      {"SIGHUP, ended at once", EndNow, [] { raise(SIGHUP); }, 1},
      {"a lost reader, ended at once", EndNow, [] { WriteToLostReader(STDOUT_FILENO); }, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(InChild(c.routine, c.act), c.code) << c.name;
}

// Runs one box with `input` as its input; returns the answer and what it
// printed.
int Box(const char* input, const char* text, std::uint32_t type, bool answerYes,
        std::string* printed, std::string* unread = nullptr) {
  FILE* in = std::tmpfile();
  std::fputs(input, in);
  std::rewind(in);
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* err = open_memstream(&buf, &len);
  int answer = TerminalMessageBox(in, err, text, type, answerYes);
  std::fclose(err);
  *printed = std::string(buf, len);
  std::free(buf);
  if (unread) {
    unread->clear();
    int c;
    while ((c = std::fgetc(in)) != EOF) unread->push_back(static_cast<char>(c));
  }
  std::fclose(in);
  return answer;
}

TEST(TerminalMessageBox, QuestionsReadOneAnswerLine) {
  struct Case { const char* input; std::uint32_t type; int answer; } cases[] = {
      {"y\n", kMbYesNo, kIdYes},      {"YES\n", kMbYesNo, kIdYes},
      {"  ja \n", kMbYesNo, kIdYes},  {"J\n", kMbYesNo, kIdYes},
      {"y", kMbYesNo, kIdYes},        {"n\n", kMbYesNo, kIdNo},
      {"\n", kMbYesNo, kIdNo},        {"yep\n", kMbYesNo, kIdNo},
      {"nein\n", kMbYesNo, kIdNo},    {"yep\nmaybe\nja\n", kMbYesNo, kIdYes},
      {"\nn\n", kMbOkCancel, kIdCancel},
      {"", kMbYesNo, kIdNo},          {"y\n", kMbOkCancel, kIdOk},
      {"no\n", kMbOkCancel, kIdCancel}, {"", kMbOkCancel, kIdCancel},
  };
  for (const Case& c : cases) {
    std::string printed, unread;
    EXPECT_EQ(Box(c.input, "Go on?", c.type, false, &printed, &unread), c.answer) << c.input;
    EXPECT_EQ(printed.rfind("Go on? [y/n] ", 0), 0u) << printed;
    EXPECT_EQ(printed.back(), '\n');
  }
  // One line is taken; the next question gets the next line.
  std::string printed, unread;
  EXPECT_EQ(Box("n\ny\n", "Q", kMbYesNo, false, &printed, &unread), kIdNo);
  EXPECT_EQ(unread, "y\n");
  EXPECT_EQ(printed, "Q [y/n] n\n");
  // An answer that is neither is asked again, and only the answer after it
  // counts.
  EXPECT_EQ(Box("ok\nn\ny\n", "Q", kMbYesNo, false, &printed, &unread), kIdNo);
  EXPECT_EQ(unread, "y\n");
  EXPECT_EQ(printed, "Q [y/n] ok\n  y/n? [y/n] n\n");
}

TEST(TerminalMessageBox, NoticesAndAnswerYesReadNothing) {
  std::string printed, unread;
  EXPECT_EQ(Box("n\n", "Der Klonvorgang wurde abgebrochen", kMbOk, false, &printed, &unread),
            kIdOk);
  EXPECT_EQ(printed, "Der Klonvorgang wurde abgebrochen\n");
  EXPECT_EQ(unread, "n\n");
  EXPECT_EQ(Box("n\n", "Start?", kMbYesNo, true, &printed, &unread), kIdYes);
  EXPECT_EQ(printed, "Start? [y/n] y\n");
  EXPECT_EQ(unread, "n\n");
  EXPECT_EQ(Box("", "Sure?", kMbOkCancel, true, &printed), kIdOk);
}

// The platform's own box reads the process's standard input.
// The platform's own boxes never read standard input: questions are asked
// through the front end's prompts, so one that reaches the platform is
// shown and declined, and standard input (which may carry data) is left
// alone.
TEST(LinuxMessageBox, ShowsTheTextAndDeclinesWithoutReadingInput) {
  ScopedLinuxPlatform os;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "ja\n", 3), 3);
  close(pipeFds[1]);
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(pipeFds[0], 0), 0);
  close(pipeFds[0]);
  clearerr(stdin);
  ::testing::internal::CaptureStderr();
  const int yesNo = os->MessageBox(nullptr, "Proceed with cloneing?", "Brevilon", kMbYesNo);
  const int okCancel = os->MessageBox(nullptr, "Sure?", "Brevilon", kMbOkCancel);
  const int ok = os->MessageBox(nullptr, "Done", "Brevilon", kMbOk);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  char left[4] = {};
  const ssize_t unread = read(0, left, 3);
  dup2(savedStdin, 0);
  close(savedStdin);
  clearerr(stdin);
  EXPECT_EQ(yesNo, kIdNo);
  EXPECT_EQ(okCancel, kIdCancel);
  EXPECT_EQ(ok, kIdOk);
  EXPECT_EQ(shown, "Proceed with cloneing?\nSure?\nDone\n");
  EXPECT_EQ(unread, 3);
}

}  // namespace
}  // namespace bv
