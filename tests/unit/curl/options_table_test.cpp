// The option table held against the constants the module registers and the
// libcurl in use, and every row set through set_option with a value of its
// class, compared with what libcurl itself answers for the same setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "cells.h"
#include "constants.h"
#include "easy.h"
#include "options.h"
#include "runtime.h"

namespace {

using kcurl::option_class;
using kcurl::option_row;
using kcurl::option_table;

// Numbers the module acts on itself; libcurl must not know them, or a
// script's setting would shadow a real libcurl option.
bool module_private(int32_t number) {
  return number == 2 || (number >= kcurl::first_own_option && number <= kcurl::last_own_option);
}

// Every row is an option a script can name, and every option libcurl has
// (aliases too) has a constant, a row or libcurl's type to set it by.
TEST(OptionTable, RowsAndLibcurlsOptionsHaveConstants) {
  std::set<int32_t> numbers = {2};  // CURLINFO_HEADER_OUT doubles as an option
  std::set<std::string_view> names;
  for (const kcurl::constant_row &c : kcurl::constant_table()) {
    if (c.name.starts_with("CURLOPT_")) numbers.insert(c.value);
    names.insert(c.name);
  }
  for (const option_row &row : option_table) EXPECT_TRUE(numbers.contains(row.number)) << row.name;
  for (const curl_easyoption *o = curl_easy_option_next(nullptr); o != nullptr;
       o = curl_easy_option_next(o))
    EXPECT_TRUE(names.contains("CURLOPT_" + std::string(o->name))) << o->name;
}

// A row's name is data: it must be a registered constant carrying the row's
// number, and where libcurl knows the name (after its "CURLOPT_" prefix), its
// option of that name must be the row's number.
TEST(OptionTable, EachRowNamesItsConstant) {
  std::map<std::string_view, kovo_long> constants;
  for (const kcurl::constant_row &c : kcurl::constant_table()) constants.emplace(c.name, c.value);
  for (const option_row &row : option_table) {
    SCOPED_TRACE(testing::Message() << "option " << row.number << " " << row.name);
    auto found = constants.find(row.name);
    ASSERT_NE(found, constants.end());
    EXPECT_EQ(found->second, row.number);
    std::string bare_name(row.name.substr(std::string_view("CURLOPT_").size()));
    const curl_easyoption *known =
        row.name.starts_with("CURLOPT_") ? curl_easy_option_by_name(bare_name.c_str()) : nullptr;
    if (known != nullptr) {
      EXPECT_EQ(static_cast<int32_t>(known->id), row.number);
    }
  }
}

// A name registered twice would silently take the later value.
TEST(ConstantTable, NamesAreUnique) {
  std::set<std::string_view> names;
  for (const kcurl::constant_row &c : kcurl::constant_table())
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

TEST(OptionTable, ClassesMatchLibcurlTypes) {
  for (const option_row &row : option_table) {
    SCOPED_TRACE(testing::Message() << "option " << row.number);
    const curl_easyoption *known = curl_easy_option_by_id(static_cast<CURLoption>(row.number));
    if (module_private(row.number)) {
      EXPECT_EQ(known, nullptr);
      continue;
    }
    if (known == nullptr) continue;  // gone from this libcurl; the row test covers it
    curl_easytype type = known->type;
    switch (row.kind) {
      case option_class::integer:
      case option_class::follow_location:
      case option_class::netrc:
      case option_class::verbose:
        EXPECT_TRUE(type == CURLOT_LONG || type == CURLOT_VALUES);
        break;
      case option_class::large_integer:
        EXPECT_EQ(type, CURLOT_OFF_T);
        break;
      case option_class::max_file_size:
        // CURLOPT_MAXFILESIZE is the same cap in a long.
        EXPECT_TRUE(type == CURLOT_OFF_T || type == CURLOT_LONG);
        break;
      case option_class::ssh_auth:
        EXPECT_EQ(type, CURLOT_VALUES);
        break;
      case option_class::blob:
        EXPECT_EQ(type, CURLOT_BLOB);
        break;
      case option_class::refused:
        // Rows refuse what libcurl's type alone would let through.
        EXPECT_TRUE(type == CURLOT_LONG || type == CURLOT_OFF_T);
        break;
      case option_class::string:
        if (row.number == 90) {
          // CURLOPT_SSLENGINE_DEFAULT takes a string here; libcurl reads no value.
          EXPECT_EQ(type, CURLOT_LONG);
        } else if (row.borrowed) {
          // A pointer libcurl keeps (CURLOPT_PRIVATE); its string options it copies.
          EXPECT_EQ(type, CURLOT_OBJECT);
        } else {
          EXPECT_EQ(type, CURLOT_STRING);
        }
        break;
      case option_class::local_path:
        EXPECT_EQ(type, CURLOT_STRING);
        break;
      case option_class::file_handle:
        EXPECT_EQ(type,
                  row.route == kcurl::option_route::libcurl_stderr ? CURLOT_OBJECT : CURLOT_CBPTR);
        break;
      case option_class::post_fields:
      case option_class::share_handle:
      case option_class::mime_post:
        EXPECT_EQ(type, CURLOT_OBJECT);
        break;
      case option_class::string_list:
        EXPECT_EQ(type, CURLOT_SLIST);
        break;
      case option_class::script_function:
        EXPECT_EQ(type, CURLOT_FUNCTION);
        break;
      case option_class::output_mode:
      case option_class::text_mode:
      case option_class::upload_mode:
      case option_class::retry_setting:
      case option_class::header_capture:
        ADD_FAILURE() << "module option known to libcurl";
        break;
      case option_class::progress_switch:
        EXPECT_EQ(type, CURLOT_LONG);
        break;
    }
  }
}

// String options whose libcurl documentation (CURLOPT_<name>(3)) says the
// value names a local file, folder or unix socket; and those that reach
// one through a URL, a proxy's socket, a loaded engine or the cookie engine,
// with their check. Every other string option names nothing local.
constexpr const char *file_options[] = {
    "ALTSVC",
    "CAINFO",
    "CAPATH",
    "COOKIEFILE",
    "COOKIEJAR",
    "CRLFILE",
    "EGDSOCKET",
    "HSTS",
    "ISSUERCERT",
    "NETRC_FILE",
    "PINNEDPUBLICKEY",
    "PROXY_CAINFO",
    "PROXY_CAPATH",
    "PROXY_CRLFILE",
    "PROXY_ISSUERCERT",
    "PROXY_PINNEDPUBLICKEY",
    "PROXY_SSLCERT",
    "PROXY_SSLKEY",
    "RANDOM_FILE",
    "SSH_KNOWNHOSTS",
    "SSH_PRIVATE_KEYFILE",
    "SSH_PUBLIC_KEYFILE",
    "SSLCERT",
    "SSLKEY",
    "UNIX_SOCKET_PATH",
};
const std::map<std::string_view, kcurl::value_check> routed_options = {
    {"URL", kcurl::value_check::url},
    {"DOH_URL", kcurl::value_check::url},
    {"PROXY", kcurl::value_check::proxy},
    {"PRE_PROXY", kcurl::value_check::proxy},
    {"SSLENGINE", kcurl::value_check::engine},
    {"DEFAULT_PROTOCOL", kcurl::value_check::default_protocol},
    {"ABSTRACT_UNIX_SOCKET", kcurl::value_check::abstract_socket},
    {"COOKIELIST", kcurl::value_check::cookie_list},
    {"SSLCERTTYPE", kcurl::value_check::key_type},
    {"SSLKEYTYPE", kcurl::value_check::key_type},
    {"PROXY_SSLCERTTYPE", kcurl::value_check::key_type},
    {"PROXY_SSLKEYTYPE", kcurl::value_check::key_type},
};

bool is_path_check(kcurl::value_check check) {
  using enum kcurl::value_check;
  return check == path || check == restricted_path || check == pin_path || check == cache_path ||
         check == key_path;
}

// Every string and blob option of libcurl has a row that says what it names,
// so none is refused under restrictions for want of one.
TEST(OptionTable, EveryStringOptionOfLibcurlIsClassified) {
  const std::set<std::string_view> files(std::begin(file_options), std::end(file_options));
  for (const curl_easyoption *o = curl_easy_option_next(nullptr); o != nullptr;
       o = curl_easy_option_next(o)) {
    if (o->type != CURLOT_STRING && o->type != CURLOT_BLOB) continue;
    SCOPED_TRACE(o->name);
    const option_row *row = kcurl::find_option_row(static_cast<int32_t>(o->id));
    ASSERT_NE(row, nullptr) << "no row: refused under restrictions";
    EXPECT_NE(row->check, kcurl::value_check::unclassified);
    if (files.contains(o->name)) {
      EXPECT_EQ(row->kind, option_class::local_path);
      EXPECT_TRUE(is_path_check(row->check));
    } else if (auto routed = routed_options.find(o->name); routed != routed_options.end()) {
      EXPECT_EQ(row->check, routed->second);
    } else {
      EXPECT_EQ(row->check, kcurl::value_check::none) << "a check no list here expects";
    }
  }
  // CURLOPT_NETRC makes libcurl read the user's netrc file.
  EXPECT_EQ(kcurl::find_option_row(CURLOPT_NETRC)->kind, option_class::netrc);
}

TEST(OptionTable, LookupFindsRowsOnlyForTheirNumbers) {
  for (const option_row &row : option_table) EXPECT_EQ(kcurl::find_option_row(row.number), &row);
  for (int32_t none :
       {INT32_MIN, -1, 0, 1, 4, 49, 511, 999, 10000, 19990, 20080, 30000, 40511, 50001, INT32_MAX})
    EXPECT_EQ(kcurl::find_option_row(none), nullptr) << none;
}

// A request with one record whose libcurl handle is fresh, as curl_init
// leaves it, plus a bare libcurl handle that answers the same settings.
class SetOptionRows : public testing::Test {
 protected:
  void SetUp() override {
    tarsk::request_startup();
    ch = kcurl::new_transfer_handle();
    ch->easy = curl_easy_init();
    curl_easy_setopt(ch->easy, CURLOPT_DEBUGDATA, ch);  // as curl_init binds it
    ch->routes->write->mode = kcurl::ROUTE_STDOUT;
    ch->routes->read->mode = kcurl::ROUTE_DIRECT;
    ch->routes->write_header->mode = kcurl::ROUTE_IGNORE;
    bare = curl_easy_init();
    result = kovo_new_kval();
  }
  void TearDown() override {
    kovo_rsrc_list_entry entry{ch, 0, 1};
    kcurl::release_transfer_handle(&entry);
    curl_easy_cleanup(bare);
    _kval_ptr_dtor(&result);
    EXPECT_EQ(tarsk::request_shutdown(), 0u) << "request memory left behind";
  }

  // A value of the row's class, and libcurl's own answer for that setting.
  kval *value_for(const option_row &row, CURLcode *expected) {
    auto option = static_cast<CURLoption>(row.number);
    kval *v = kovo_new_kval();
    switch (row.kind) {
      case option_class::integer:
      case option_class::follow_location:
      case option_class::netrc:
      case option_class::ssh_auth:
      case option_class::verbose:
        KVAL_LONG(v, 0);
        *expected = curl_easy_setopt(bare, option, 0L);
        return v;
      case option_class::blob: {
        _kval_ptr_dtor(&v);
        curl_blob blob{const_cast<char *>("bytes"), 5, CURL_BLOB_COPY};
        *expected = curl_easy_setopt(bare, option, &blob);
        return tarsk_test::string_cell("bytes");
      }
      case option_class::refused:
        KVAL_LONG(v, 0);
        *expected = CURLE_OK;
        return v;
      case option_class::large_integer:
      case option_class::max_file_size:
        KVAL_LONG(v, 0);
        *expected = curl_easy_setopt(bare, option, curl_off_t{0});
        return v;
      case option_class::string:
      case option_class::local_path:
        _kval_ptr_dtor(&v);
        *expected = curl_easy_setopt(bare, option, "/dev/null");
        return tarsk_test::string_cell("/dev/null");
      case option_class::post_fields:
        _kval_ptr_dtor(&v);
        curl_easy_setopt(bare, CURLOPT_POSTFIELDS, "a=1");
        *expected = curl_easy_setopt(bare, CURLOPT_POSTFIELDSIZE, 3L);
        return tarsk_test::string_cell("a=1");
      case option_class::string_list: {
        _array_init(v);
        add_next_index_string(v, "X-Row: 1", 1);
        curl_slist *list = curl_slist_append(nullptr, "X-Row: 1");
        *expected = curl_easy_setopt(bare, option, list);
        curl_easy_setopt(bare, option, static_cast<curl_slist *>(nullptr));
        curl_slist_free_all(list);
        return v;
      }
      case option_class::file_handle: {
        tarsk_stream *stream = _tarsk_stream_fopen_tmpfile(0);
        KVAL_RESOURCE(v, stream->rsrc_id);
        *expected = row.route == kcurl::option_route::libcurl_stderr
                        ? curl_easy_setopt(bare, CURLOPT_STDERR, stderr)
                        : CURLE_OK;
        return v;
      }
      case option_class::script_function:
        _kval_ptr_dtor(&v);
        *expected = CURLE_OK;
        return tarsk_test::string_cell("strlen");
      case option_class::share_handle:
      case option_class::mime_post:
        // null: no share, no form, as on a fresh handle.
        *expected = curl_easy_setopt(bare, option, static_cast<void *>(nullptr));
        return v;
      case option_class::output_mode:
      case option_class::text_mode:
      case option_class::upload_mode:
      case option_class::retry_setting:
      case option_class::header_capture:
      case option_class::progress_switch:
        KVAL_BOOL(v, 1);
        *expected = CURLE_OK;
        return v;
    }
    return v;
  }

  kcurl::transfer_handle *ch = nullptr;
  CURL *bare = nullptr;
  kval *result = nullptr;
};

TEST_F(SetOptionRows, EachRowGivesLibcurlsAnswer) {
  for (const option_row &row : option_table) {
    if (row.kind == option_class::refused) continue;  // refused below
    SCOPED_TRACE(testing::Message() << "option " << row.number);
    CURLcode expected = CURLE_OK;
    kval *value = value_for(row, &expected);
    ch->error_code = -7;
    int failed = kcurl::set_option(ch, row.number, &value, result);
    EXPECT_EQ(ch->error_code, expected);
    EXPECT_EQ(failed, expected != CURLE_OK ? 1 : 0);
    EXPECT_EQ(K_TYPE_P(result), IS_NULL) << "only a refusal sets the result";
    _kval_ptr_dtor(&value);
  }
}

TEST_F(SetOptionRows, NumbersOfNoClassSucceedWithCodeZero) {
  for (int32_t none : {INT32_MIN, -1, 0, 1, 4, 49, 999, 19990, 20080, 30000}) {
    kval *value = tarsk_test::string_cell("anything");
    ch->error_code = 7;
    EXPECT_EQ(kcurl::set_option(ch, none, &value, result), 0) << none;
    EXPECT_EQ(ch->error_code, 0) << none;
    EXPECT_EQ(K_TYPE_P(value), IS_STRING) << "value left as it was";
    _kval_ptr_dtor(&value);
  }
  EXPECT_EQ(kovo_llist_count(&ch->owned_strings), 0u);
}

// libcurl copies string options, so the record keeps copies only of what
// libcurl borrows: a handle given a new URL per transfer does not grow.
TEST_F(SetOptionRows, KeepsOnlyStringsLibcurlBorrows) {
  for (int i = 0; i < 100; ++i) {
    kval *url = tarsk_test::string_cell("nosuch://host/");
    EXPECT_EQ(kcurl::set_option(ch, 10002, &url, result), 0);
    _kval_ptr_dtor(&url);
  }
  EXPECT_EQ(kovo_llist_count(&ch->owned_strings), 0u);
  for (int32_t borrowed : {10103, 10015}) {  // CURLOPT_PRIVATE, CURLOPT_POSTFIELDS
    kval *text = tarsk_test::string_cell("kept");
    EXPECT_EQ(kcurl::set_option(ch, borrowed, &text, result), 0);
    _kval_ptr_dtor(&text);
  }
  EXPECT_EQ(kovo_llist_count(&ch->owned_strings), 2u);
  // The URL outlived its value: libcurl reads its scheme.
  EXPECT_EQ(curl_easy_perform(ch->easy), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace
