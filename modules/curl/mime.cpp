// CURLOPT_MIMEPOST: the script's array of parts turned into a curl_mime that
// the record owns, one part at a time, each field of a part by its row.
#include "mime.h"

#include <curl/curl.h>

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "access.h"
#include "upload.h"

namespace kcurl {

namespace {

// Inside this file an answer is libcurl's code (0 and up) or `refused`.
constexpr int refused = -1;

enum class part_field : uint8_t { name, data, file, type, filename, encoder, headers };

struct part_field_row {
  std::string_view key;
  part_field field;
};

constexpr part_field_row part_fields[] = {
    {"name", part_field::name},         {"data", part_field::data},
    {"file", part_field::file},         {"type", part_field::type},
    {"filename", part_field::filename}, {"encoder", part_field::encoder},
    {"headers", part_field::headers},
};

// The cells of one part's fields, null where the part has none.
struct part_cells {
  kval *cells[std::size(part_fields)] = {};
  kval *&operator[](part_field f) { return cells[static_cast<size_t>(f)]; }
};

int warn(const char *text) {
  tarsk_error_docref0(nullptr, E_WARNING, "%s", text);
  return refused;
}

// Iterates a table with a private position; stops at the first non-zero
// answer of `each(key, key_length, cell)` (key null for an integer key).
template <typename Each>
int each_entry(HashTable *table, Each each) {
  HashPosition pos;
  kval **slot;
  for (kovo_hash_internal_pointer_reset_ex(table, &pos);
       kovo_hash_get_current_data_ex(table, reinterpret_cast<void **>(&slot), &pos) == SUCCESS;
       kovo_hash_move_forward_ex(table, &pos)) {
    char *key = nullptr;
    kovo_uint key_length = 0;
    kovo_ulong index;
    if (kovo_hash_get_current_key_ex(table, &key, &key_length, &index, 0, &pos) !=
        HASH_KEY_IS_STRING)
      key = nullptr;
    if (int stop = each(key, key_length, *slot)) return stop;
  }
  return 0;
}

// A scalar field's bytes, converted on a private copy so the script's array
// stays as it was. Texts libcurl takes as C strings must hold no zero byte.
class field_text {
 public:
  field_text() {
    INIT_PKVAL(&copy_);
    KVAL_NULL(&copy_);
  }
  ~field_text() { kval_dtor(&copy_); }
  field_text(const field_text &) = delete;
  field_text &operator=(const field_text &) = delete;

  // False after a warning.
  bool read(const kval *cell, bool c_string) {
    if (K_TYPE_P(cell) == IS_ARRAY || K_TYPE_P(cell) == IS_OBJECT ||
        K_TYPE_P(cell) == IS_RESOURCE) {
      warn("A CURLOPT_MIMEPOST part field must be a string");
      return false;
    }
    kval_dtor(&copy_);
    copy_ = *cell;
    kval_copy_ctor(&copy_);
    _convert_to_string(&copy_);
    if (c_string && std::memchr(data(), '\0', size()) != nullptr) {
      warn("A CURLOPT_MIMEPOST part field must contain no zero bytes");
      return false;
    }
    return true;
  }
  const char *data() const { return K_STRVAL_P(&copy_); }
  size_t size() const { return static_cast<size_t>(K_STRLEN_P(&copy_)); }

 private:
  kval copy_;
};

// Sorts the part's entries into their fields.
int collect_fields(HashTable *part, part_cells &cells) {
  return each_entry(part, [&](const char *key, kovo_uint key_length, kval *cell) -> int {
    if (key != nullptr) {
      const std::string_view name(key, key_length - 1);
      for (const part_field_row &row : part_fields) {
        if (row.key == name) {
          cells[row.field] = cell;
          return 0;
        }
      }
    }
    return warn(
        "A CURLOPT_MIMEPOST part has a key other than name, data, file, type, "
        "filename, encoder and headers");
  });
}

// Sets one C-string field of the part with libcurl's setter.
int set_text(curl_mimepart *part, kval *cell, CURLcode (*setter)(curl_mimepart *, const char *)) {
  if (cell == nullptr) return CURLE_OK;
  field_text text;
  if (!text.read(cell, true)) return refused;
  return setter(part, text.data());
}

// The file libcurl is to read, checked. Under restrictions libcurl gets the
// path as the check resolved it, so a link swapped in later cannot lead it
// elsewhere; the part keeps the name the script wrote, and `checked` gets
// the resolved path for the checks before each transfer.
int set_file_path(curl_mimepart *part, const char *path, std::vector<std::string> *checked) {
  if (check_local_path(path) != 0) return refused;
  std::string resolved = resolved_path(value_check::path, path);
  if (resolved.empty()) return curl_mime_filedata(part, path);
  int code = curl_mime_filedata(part, resolved.c_str());
  if (code == CURLE_OK) code = curl_mime_filename(part, path_last_part(path));
  checked->push_back(std::move(resolved));
  return code;
}

// "file": a path or a curl_upload value. An upload's type and file name
// apply unless the part gives its own.
int set_file(curl_mimepart *part, kval *cell, part_cells &cells,
             std::vector<std::string> *checked) {
  if (const upload_file *upload = find_upload_file(cell)) {
    int code = set_file_path(part, upload->path, checked);
    if (code == CURLE_OK && upload->content_type != nullptr && cells[part_field::type] == nullptr)
      code = curl_mime_type(part, upload->content_type);
    if (code == CURLE_OK && upload->upload_name != nullptr &&
        cells[part_field::filename] == nullptr)
      code = curl_mime_filename(part, upload->upload_name);
    return code;
  }
  field_text path;
  if (!path.read(cell, true)) return refused;
  if (path.size() == 0) return warn("A CURLOPT_MIMEPOST part's file must be a non-empty path");
  return set_file_path(part, path.data(), checked);
}

int set_headers(curl_mimepart *part, kval *cell) {
  if (cell == nullptr) return CURLE_OK;
  if (K_TYPE_P(cell) != IS_ARRAY)
    return warn("A CURLOPT_MIMEPOST part's headers must be an array of lines");
  curl_slist *list = nullptr;
  int code = each_entry(K_ARRVAL_P(cell), [&](const char *, kovo_uint, kval *line) -> int {
    field_text text;
    if (!text.read(line, true)) return refused;
    curl_slist *longer = curl_slist_append(list, text.data());
    if (longer == nullptr) return CURLE_OUT_OF_MEMORY;
    list = longer;
    return 0;
  });
  if (code != 0) {
    curl_slist_free_all(list);
    return code;
  }
  return curl_mime_headers(part, list, 1);  // libcurl owns the list from here
}

// One part: a name, exactly one body (data or file), then the optional fields.
int add_part(curl_mime *mime, kval *cell, std::vector<std::string> *checked) {
  if (K_TYPE_P(cell) != IS_ARRAY) return warn("Each CURLOPT_MIMEPOST part must be an array");
  part_cells cells;
  if (int code = collect_fields(K_ARRVAL_P(cell), cells)) return code;
  kval *data = cells[part_field::data];
  kval *file = cells[part_field::file];
  if (cells[part_field::name] == nullptr || (data == nullptr) == (file == nullptr))
    return warn("A CURLOPT_MIMEPOST part needs a name and one of data and file");

  curl_mimepart *part = curl_mime_addpart(mime);
  if (part == nullptr) return CURLE_OUT_OF_MEMORY;
  int code = set_text(part, cells[part_field::name], curl_mime_name);
  if (code == CURLE_OK && data != nullptr) {
    field_text bytes;
    code = bytes.read(data, false) ? curl_mime_data(part, bytes.data(), bytes.size()) : refused;
  }
  if (code == CURLE_OK && file != nullptr) code = set_file(part, file, cells, checked);
  if (code == CURLE_OK) code = set_text(part, cells[part_field::type], curl_mime_type);
  if (code == CURLE_OK) code = set_text(part, cells[part_field::filename], curl_mime_filename);
  if (code == CURLE_OK) code = set_text(part, cells[part_field::encoder], curl_mime_encoder);
  if (code == CURLE_OK) code = set_headers(part, cells[part_field::headers]);
  return code;
}

// Hands libcurl the new form (null: none) and frees the one it replaces,
// which libcurl has let go of by then; the new form's checked files replace
// the old one's.
int install_form(transfer_handle *ch, curl_mime *mime, std::vector<std::string> checked) {
  const CURLcode code = curl_easy_setopt(ch->easy, CURLOPT_MIMEPOST, mime);
  if (code != CURLE_OK) {
    curl_mime_free(mime);
    return code;
  }
  if (ch->mime_post != nullptr) curl_mime_free(ch->mime_post);
  ch->mime_post = mime;
  forget_paths(ch->paths, CURLOPT_MIMEPOST);
  for (std::string &path : checked)
    remember_path(&ch->paths, CURLOPT_MIMEPOST, std::move(path), true);
  return CURLE_OK;
}

int build_form(transfer_handle *ch, kval *value) {
  const bool drop = K_TYPE_P(value) == IS_NULL;
  if (!drop && K_TYPE_P(value) != IS_ARRAY)
    return warn("CURLOPT_MIMEPOST expects an array of parts or null");
  if (in_transfer(ch))
    return warn(
        "CURLOPT_MIMEPOST cannot change while the handle is in a multi handle or its transfer "
        "runs");
  if (drop) return install_form(ch, nullptr, {});
  curl_mime *mime = curl_mime_init(ch->easy);
  if (mime == nullptr) return CURLE_OUT_OF_MEMORY;
  std::vector<std::string> checked;
  const int code = each_entry(K_ARRVAL_P(value), [&](const char *, kovo_uint, kval *part) {
    return add_part(mime, part, &checked);
  });
  if (code != 0) {
    curl_mime_free(mime);
    return code;
  }
  return install_form(ch, mime, std::move(checked));
}

}  // namespace

option_result set_mime_post(transfer_handle *ch, kval **value) {
  const int code = build_form(ch, *value);
  return code == refused ? option_result::refusal() : option_result(code);
}

}  // namespace kcurl
