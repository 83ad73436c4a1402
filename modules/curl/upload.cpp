// curl_upload and the "cURL upload" resource behind it.
#include "upload.h"

#include <cstring>

#include "curl_module.h"

namespace kcurl {

int upload_resource_type;

namespace {

char *optional_copy(const char *text, int length) {
  return text != nullptr ? _estrndup(text, static_cast<size_t>(length)) : nullptr;
}

}  // namespace

void release_upload_file(kovo_rsrc_list_entry *entry) {
  auto *file = static_cast<upload_file *>(entry->ptr);
  _efree(file->path);
  if (file->content_type != nullptr) _efree(file->content_type);
  if (file->upload_name != nullptr) _efree(file->upload_name);
  _efree(file);
}

const upload_file *find_upload_file(const kval *value) {
  if (K_TYPE_P(value) != IS_RESOURCE) return nullptr;
  int type = -1;
  void *ptr = kovo_list_find(K_RESVAL_P(value), &type);
  return type == upload_resource_type ? static_cast<const upload_file *>(ptr) : nullptr;
}

void script_curl_upload(INTERNAL_FUNCTION_PARAMETERS) {
  char *path;
  int path_length;
  char *content_type = nullptr;
  int content_type_length = 0;
  char *upload_name = nullptr;
  int upload_name_length = 0;
  if (kovo_parse_parameters(ht, "s|ss", &path, &path_length, &content_type, &content_type_length,
                            &upload_name, &upload_name_length) == FAILURE)
    RETURN_NULL();
  // libcurl opens the path up to its first zero byte: only a path that is
  // all of that can be checked as the file that will be read.
  if (path_length == 0 || std::memchr(path, '\0', static_cast<size_t>(path_length)) != nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "The path must be non-empty and contain no zero bytes");
    RETURN_FALSE;
  }
  auto *file = static_cast<upload_file *>(_emalloc(sizeof(upload_file)));
  file->path = _estrndup(path, static_cast<size_t>(path_length));
  file->content_type = optional_copy(content_type, content_type_length);
  file->upload_name = optional_copy(upload_name, upload_name_length);
  kovo_register_resource(return_value, file, upload_resource_type);
}

}  // namespace kcurl
