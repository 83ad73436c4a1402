/* Test module "fs": the file, folder, link and owner operations that the
 * access attack tests need to build their fixtures, which the script
 * language leaves out or restricts. fs_write(path, bytes), fs_mkdir(path),
 * fs_symlink(target, link), fs_rename(from, to) and fs_chown(path, uid)
 * return true on success;
 * fs_exists(path) tells whether the path itself (a dangling link included)
 * exists. fs_listen(path) makes a listening unix socket there and returns
 * its descriptor (or false); fs_reached(fd) tells whether a connection waits
 * on it, and fs_close(fd) closes it. None is restricted by safe_mode or open_basedir: they build
 * what the attacks aim at, outside the base folder too. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tarsk/tarsk.h>
#include <unistd.h>

static void fs_write(INTERNAL_FUNCTION_PARAMETERS) {
  char *path, *bytes;
  int path_len, bytes_len;
  if (kovo_parse_parameters(ht, "ss", &path, &path_len, &bytes, &bytes_len) == FAILURE) return;
  FILE *file = fopen(path, "wb");
  int ok = file != NULL && fwrite(bytes, 1, (size_t)bytes_len, file) == (size_t)bytes_len;
  if (file != NULL && fclose(file) != 0) ok = 0;
  KVAL_BOOL(return_value, ok);
}

static void fs_mkdir(INTERNAL_FUNCTION_PARAMETERS) {
  char *path;
  int path_len;
  if (kovo_parse_parameters(ht, "s", &path, &path_len) == FAILURE) return;
  KVAL_BOOL(return_value, mkdir(path, 0755) == 0);
}

static void fs_symlink(INTERNAL_FUNCTION_PARAMETERS) {
  char *target, *link;
  int target_len, link_len;
  if (kovo_parse_parameters(ht, "ss", &target, &target_len, &link, &link_len) == FAILURE) return;
  KVAL_BOOL(return_value, symlink(target, link) == 0);
}

static void fs_rename(INTERNAL_FUNCTION_PARAMETERS) {
  char *from, *to;
  int from_len, to_len;
  if (kovo_parse_parameters(ht, "ss", &from, &from_len, &to, &to_len) == FAILURE) return;
  KVAL_BOOL(return_value, rename(from, to) == 0);
}

static void fs_chown(INTERNAL_FUNCTION_PARAMETERS) {
  char *path;
  int path_len;
  kovo_long uid;
  if (kovo_parse_parameters(ht, "sl", &path, &path_len, &uid) == FAILURE) return;
  KVAL_BOOL(return_value, lchown(path, (uid_t)uid, (gid_t)-1) == 0);
}

static void fs_exists(INTERNAL_FUNCTION_PARAMETERS) {
  char *path;
  int path_len;
  struct stat st;
  if (kovo_parse_parameters(ht, "s", &path, &path_len) == FAILURE) return;
  KVAL_BOOL(return_value, lstat(path, &st) == 0);
}

static void fs_listen(INTERNAL_FUNCTION_PARAMETERS) {
  char *path;
  int path_len;
  if (kovo_parse_parameters(ht, "s", &path, &path_len) == FAILURE) return;
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if ((size_t)path_len >= sizeof address.sun_path) RETURN_FALSE;
  memcpy(address.sun_path, path, (size_t)path_len);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) RETURN_FALSE;
  if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    RETURN_FALSE;
  }
  RETURN_LONG(fd);
}

static void fs_reached(INTERNAL_FUNCTION_PARAMETERS) {
  kovo_long fd;
  if (kovo_parse_parameters(ht, "l", &fd) == FAILURE) return;
  struct pollfd waiting = {.fd = (int)fd, .events = POLLIN};
  KVAL_BOOL(return_value, poll(&waiting, 1, 0) == 1);
}

static void fs_close(INTERNAL_FUNCTION_PARAMETERS) {
  kovo_long fd;
  if (kovo_parse_parameters(ht, "l", &fd) == FAILURE) return;
  KVAL_BOOL(return_value, close((int)fd) == 0);
}

static const kovo_function_entry functions[] = {
    {"fs_write", fs_write, NULL, 0, 0},     {"fs_mkdir", fs_mkdir, NULL, 0, 0},
    {"fs_symlink", fs_symlink, NULL, 0, 0}, {"fs_rename", fs_rename, NULL, 0, 0},
    {"fs_chown", fs_chown, NULL, 0, 0},     {"fs_exists", fs_exists, NULL, 0, 0},
    {"fs_listen", fs_listen, NULL, 0, 0},   {"fs_reached", fs_reached, NULL, 0, 0},
    {"fs_close", fs_close, NULL, 0, 0},     {NULL, NULL, NULL, 0, 0},
};

static kovo_module_entry module = {
    .size = sizeof(kovo_module_entry),
    .kovo_api = KOVO_MODULE_API_NO,
    .name = "fs",
    .functions = functions,
};

TARSK_API kovo_module_entry *get_module(void) { return &module; }
