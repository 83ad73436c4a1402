// Form parts as libcurl will send them (serialized with curl_formget): a
// curl_upload value sends its file under the given name and type, or
// libcurl's defaults; CURLOPT_SAFE_UPLOAD sends "@path" as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "easy.h"
#include "options.h"
#include "runtime.h"
#include "upload.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Write callback for curl_formget, which calls it once per serialized piece. Returning n reports
// the piece as taken; any other count makes curl_formget stop with an error.
size_t append(void *out, const char *data, size_t n) {
  static_cast<std::string *>(out)->append(data, n);
  return n;
}

class UploadParts : public testing::Test {
 protected:
  void SetUp() override {
    tarsk::request_startup();
    // The resource type is global to the process, so it is registered only while it is still 0.
    if (kcurl::upload_resource_type == 0)
      kcurl::upload_resource_type =
          kovo_register_list_destructors_ex(kcurl::release_upload_file, nullptr, "curl", 0);
    // CTest runs each test as its own process, side by side: a folder each.
    folder = testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    path = folder + "/upload_parts.txt";
    FILE *f = std::fopen(path.c_str(), "w");
    std::fputs("file contents\n", f);
    std::fclose(f);
    ch = kcurl::new_transfer_handle();
    ch->easy = curl_easy_init();
    result = kovo_new_kval();
  }
  void TearDown() override {
    // ch was never put in the resource list, so its destructor is called by hand on an entry built
    // on the stack. This and the release of result must come before request_shutdown, which counts
    // what is left.
    kovo_rsrc_list_entry entry{ch, 0, 1};
    kcurl::release_transfer_handle(&entry);
    _kval_ptr_dtor(&result);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(tarsk::request_shutdown(), 0u) << "request memory left behind";
  }

  kval *upload(const char *type, const char *name) {
    // The record and its strings are request memory. A null type or name stays null in the record,
    // which is how a test asks for libcurl's defaults.
    auto *file = static_cast<kcurl::upload_file *>(_emalloc(sizeof(kcurl::upload_file)));
    file->path = _estrdup(path.c_str());
    file->content_type = type != nullptr ? _estrdup(type) : nullptr;
    file->upload_name = name != nullptr ? _estrdup(name) : nullptr;
    kval *v = kovo_new_kval();
    kovo_register_resource(v, file, kcurl::upload_resource_type);
    return v;
  }

  // The form the one-element array {"f" => value} makes, as sent.
  std::string form_of(kval *value) {
    kval *fields = kovo_new_kval();
    _array_init(fields);
    // The array takes over the caller's reference to value, so releasing fields below releases
    // value too. The key length 2 counts the terminating zero of "f".
    add_assoc_kval_ex(fields, "f", 2, value);
    EXPECT_EQ(kcurl::set_option(ch, CURLOPT_POSTFIELDS, &fields, result), 0);
    _kval_ptr_dtor(&fields);
    std::string sent;
    kovo_llist_position pos;
    void *last = nullptr;
    // A test may call form_of several times on one handle, and each form is added to owned_forms,
    // so the walk keeps the last entry as the newest. The list returns the address of a stored
    // pointer, hence the double indirection below.
    for (void *e = kovo_llist_get_first_ex(&ch->owned_forms, &pos); e != nullptr;
         e = kovo_llist_get_next_ex(&ch->owned_forms, &pos))
      last = e;
    if (last == nullptr) return sent;
    auto *form = static_cast<curl_httppost *>((*static_cast<kcurl::shared_item **>(last))->ptr);
    curl_formget(form, &sent, append);
    return sent;
  }

  std::string folder;
  std::string path;
  kcurl::transfer_handle *ch = nullptr;
  kval *result = nullptr;
};

TEST_F(UploadParts, UploadSendsTheFileUnderItsNameAndType) {
  std::string given = form_of(upload("text/x-test", "report.txt"));
  EXPECT_NE(given.find("name=\"f\"; filename=\"report.txt\""), std::string::npos) << given;
  EXPECT_NE(given.find("Content-Type: text/x-test"), std::string::npos) << given;
  EXPECT_NE(given.find("file contents\n"), std::string::npos) << given;

  // Without a name the part uses the last component of the path, and text/plain follows from the
  // .txt ending.
  std::string defaults = form_of(upload(nullptr, nullptr));
  EXPECT_NE(defaults.find("filename=\"upload_parts.txt\""), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("Content-Type: text/plain"), std::string::npos) << defaults;
}

TEST_F(UploadParts, SafeUploadSendsAtPathsAsText) {
  const std::string at_path = "@" + path;
  // With false the path is opened and its contents are sent; with true the literal "@" text is
  // sent. Each check must flip with the flag, so neither setting can pass for the other.
  for (bool safe : {false, true}) {
    ch->safe_upload = safe;
    kval *text = kovo_new_kval();
    KVAL_STRINGL(text, at_path.data(), at_path.size());
    std::string sent = form_of(text);
    EXPECT_EQ(sent.find("file contents") != std::string::npos, !safe) << sent;
    EXPECT_EQ(sent.find(at_path) != std::string::npos, safe) << sent;
  }
}

#pragma GCC diagnostic pop

}  // namespace
