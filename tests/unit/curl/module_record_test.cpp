// The module record and function table as the host reads them from
// get_module: fixed fields, function order, argument names, by-reference
// arguments and required counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "easy.h"

extern "C" kovo_module_entry *get_module();

namespace {

TEST(ModuleRecord, FixedFields) {
  const kovo_module_entry *m = get_module();
  EXPECT_EQ(m->size, 160);
  EXPECT_EQ(m->kovo_api, 20060613u);
  EXPECT_EQ(m->kovo_debug, 0);
  EXPECT_EQ(m->zts, 0);
  EXPECT_STREQ(m->name, "curl");
  ASSERT_NE(m->ini_entry, nullptr);
  EXPECT_STREQ(m->ini_entry[0].name, "curl.trace");
  EXPECT_STREQ(m->ini_entry[1].name, "curl.trace_bodies");
  EXPECT_STREQ(m->ini_entry[2].name, "curl.trace_secrets");
  EXPECT_EQ(m->ini_entry[3].name, nullptr);
  EXPECT_EQ(m->deps, nullptr);
  EXPECT_NE(m->module_startup_func, nullptr);
  EXPECT_NE(m->module_shutdown_func, nullptr);
  EXPECT_EQ(m->request_startup_func, nullptr);
  EXPECT_NE(m->request_shutdown_func, nullptr);  // writes the trace
  EXPECT_NE(m->info_func, nullptr);
  EXPECT_EQ(m->version, nullptr);
  EXPECT_EQ(m->globals_size, 0u);
  EXPECT_EQ(m->globals_ptr, nullptr);
  EXPECT_EQ(m->post_deactivate_func, nullptr);
}

struct expected_function {
  const char *name;
  int required;
  std::vector<std::string> args;
  int by_reference;  // index of the one by-reference argument, or -1
};

TEST(ModuleRecord, FunctionTableInOrder) {
  const std::vector<expected_function> expected = {
      {"curl_init", 0, {"url"}, -1},
      {"curl_copy_handle", -1, {"ch"}, -1},
      {"curl_version", 0, {"version"}, -1},
      {"curl_setopt", -1, {"ch", "option", "value"}, -1},
      {"curl_setopt_array", -1, {"ch", "options"}, -1},
      {"curl_exec", -1, {"ch"}, -1},
      {"curl_getinfo", 1, {"ch", "option"}, -1},
      {"curl_error", -1, {"ch"}, -1},
      {"curl_errno", -1, {"ch"}, -1},
      {"curl_close", -1, {"ch"}, -1},
      {"curl_multi_init", -1, {}, -1},
      {"curl_multi_add_handle", -1, {"mh", "ch"}, -1},
      {"curl_multi_remove_handle", -1, {"mh", "ch"}, -1},
      {"curl_multi_select", 1, {"mh", "timeout"}, -1},
      {"curl_multi_exec", 1, {"mh", "still_running"}, 1},
      {"curl_multi_getcontent", -1, {"ch"}, -1},
      {"curl_multi_info_read", 1, {"mh", "msgs_in_queue"}, 1},
      {"curl_multi_close", -1, {"mh"}, -1},
      {"curl_upload", 1, {"path", "content_type", "upload_name"}, -1},
      {"curl_reset", -1, {"ch"}, -1},
      {"curl_escape", -1, {"ch", "string"}, -1},
      {"curl_unescape", -1, {"ch", "string"}, -1},
      {"curl_pause", -1, {"ch", "bitmask"}, -1},
      {"curl_upkeep", -1, {"ch"}, -1},
      {"curl_strerror", -1, {"code"}, -1},
      {"curl_multi_setopt", -1, {"mh", "option", "value"}, -1},
      {"curl_multi_errno", -1, {"mh"}, -1},
      {"curl_multi_strerror", -1, {"code"}, -1},
      {"curl_share_init", -1, {}, -1},
      {"curl_share_setopt", -1, {"sh", "option", "value"}, -1},
      {"curl_share_close", -1, {"sh"}, -1},
      {"curl_share_errno", -1, {"sh"}, -1},
      {"curl_share_strerror", -1, {"code"}, -1},
  };
  const kovo_function_entry *entry = get_module()->functions;
  for (const expected_function &f : expected) {
    SCOPED_TRACE(f.name);
    ASSERT_NE(entry->fname, nullptr);
    EXPECT_STREQ(entry->fname, f.name);
    EXPECT_NE(entry->handler, nullptr);
    EXPECT_EQ(entry->flags, 0u);
    ASSERT_EQ(entry->num_args, f.args.size());
    const kovo_arg_info &header = entry->arg_info[0];
    EXPECT_EQ(header.name, nullptr);
    EXPECT_EQ(header.pass_by_reference, 0);
    EXPECT_EQ(header.return_reference, 0);
    EXPECT_EQ(header.required_num_args, f.required);
    for (size_t i = 0; i < f.args.size(); ++i) {
      const kovo_arg_info &a = entry->arg_info[i + 1];
      EXPECT_EQ(a.name, f.args[i]);
      EXPECT_EQ(a.name_len, f.args[i].size());
      EXPECT_EQ(a.class_name, nullptr);
      EXPECT_EQ(a.pass_by_reference, static_cast<int>(i) == f.by_reference ? 1 : 0);
      EXPECT_EQ(a.required_num_args, 0);
    }
    ++entry;
  }
  const kovo_function_entry zero{};
  EXPECT_EQ(std::memcmp(entry, &zero, sizeof zero), 0) << "table must end with a zero entry";
}

}  // namespace
