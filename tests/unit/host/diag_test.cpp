// Diagnostics and output: the line formats, flushing script output before
// a diagnostic, large writes, fatal errors and the information table rows.
#include "host_test.h"

#include <string>

namespace {

using namespace host_test;
using diag_test = request_test;

TEST_F(diag_test, LineFormatsFollowLocationFrameAndLevel) {
  capture err;
  // Without a location the line starts with the program's name, "tarsk".
  tarsk_error_docref0(nullptr, E_WARNING, "no location %d", 1);
  tarsk::set_location("s.tk", 0);
  kovo_error(E_NOTICE, "line zero");
  tarsk::set_location("s.tk", 12);
  {
    frame f("curl_exec", {});
    tarsk_error_docref0(nullptr, E_WARNING, "in %s", "native");
    // A frame without a function name is script code, so the notice must not carry the
    // "curl_exec(): " of the frame below it.
    tarsk::native_frame script{nullptr, 0, nullptr, nullptr};
    tarsk::push_native_frame(&script);
    kovo_error(E_NOTICE, "script code inside a callback");
    tarsk::pop_native_frame();
  }
  // Long enough to show that the message is not cut off at some fixed size.
  std::string long_text(3000, 'x');
  tarsk_error_docref0(nullptr, E_WARNING, "%s", long_text.c_str());
  EXPECT_EQ(err.text(),
            "tarsk: warning: no location 1\n"
            "s.tk: notice: line zero\n"
            "s.tk:12: warning: curl_exec(): in native\n"
            "s.tk:12: notice: script code inside a callback\n"
            "s.tk:12: warning: " +
                long_text + "\n");
  EXPECT_FALSE(tarsk::request_failing());
}

// A text with line breaks or other control bytes stays on its one line.
TEST_F(diag_test, ControlBytesAreEscaped) {
  // Left as it is, the newline in the file name would start a second line that reads like a
  // warning of its own.
  capture err;
  tarsk_error_docref0(nullptr, E_WARNING, "File(%s)", "/a\nforged: warning: x\r\t\x1b\x7f");
  EXPECT_EQ(err.text(), "tarsk: warning: File(/a\\x0aforged: warning: x\\x0d\\x09\\x1b\\x7f)\n");
}

TEST_F(diag_test, ScriptOutputIsFlushedBeforeEachDiagnostic) {
  // One file behind both descriptors shows the order a terminal would.
  capture both(STDOUT_FILENO);
  // The real stderr is kept aside and put back before the expectation, so a failure is not
  // reported into the captured file.
  int saved = ::dup(STDERR_FILENO);
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  tarsk_body_write("before ", 7);
  kovo_error(E_NOTICE, "middle");
  // The zero byte must pass through, so the length counts and not a terminator. The 32 expected
  // bytes are 7 + 22 + 3.
  tarsk_body_write("a\0b", 3);
  tarsk::flush_output();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(both.text(), std::string("before tarsk: notice: middle\na\0b", 32));
}

TEST_F(diag_test, LargeWritesKeepOrderAndBytes) {
  // The extra 17 bytes keep the size off any round block boundary. Since 31 is odd, the pattern
  // runs through all 256 byte values before it repeats.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  capture out(STDOUT_FILENO);
  EXPECT_EQ(tarsk_body_write("head", 4), 4);
  EXPECT_EQ(tarsk_body_write(big.data(), static_cast<kovo_uint>(big.size())),
            static_cast<int>(big.size()));
  // The short writes on both sides show that small pieces keep their place around a large one.
  EXPECT_EQ(tarsk_body_write("tail", 4), 4);
  EXPECT_EQ(out.text(), "head" + big + "tail");
}

TEST_F(diag_test, FatalErrorsMarkTheRequestFailing) {
  capture err;
  tarsk::set_location("s.tk", 3);
  tarsk::fatal_error("out of %s", "luck");
  EXPECT_TRUE(tarsk::request_failing());
  EXPECT_EQ(err.text(), "s.tk:3: error: out of luck\n");
  // A new request clears the failing mark, so the exit checks below start clean.
  tarsk::request_startup();
  EXPECT_FALSE(tarsk::request_failing());
  tarsk::request_exit(4);
  EXPECT_TRUE(tarsk::exit_requested());
  EXPECT_EQ(tarsk::exit_code(), 4);
  tarsk::request_startup();
}

TEST_F(diag_test, InformationRowsJoinTheirColumns) {
  capture out(STDOUT_FILENO);
  tarsk_info_print_table_start();
  tarsk_info_print_table_row(2, "cURL support", "enabled");
  // The count of 3 is needed because a null column is data, printed as "no value", and does not
  // end the list.
  tarsk_info_print_table_row(3, "a", nullptr, "c");
  tarsk_info_print_table_end();
  // The start of the table prints nothing; its end adds the empty line.
  EXPECT_EQ(out.text(), "cURL support => enabled\na => no value => c\n\n");
}

}  // namespace
