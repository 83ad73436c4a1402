// Runs random sequences of the easy and multi functions, with transfers of
// file: URLs, from a fixed script whose every choice comes from the input
// (the native fz(n) returns the next choice in 0..n-1, 0 once the input is
// used up). The write, header, read, progress, debug, prereq and seek
// functions it installs close, copy, reset, pause, re-set options on, re-run
// or drop their own or another handle, keep handle values in globals and
// arrays, and call exit. Share handles are made, set on handles, closed and
// dropped among them, and MIME forms set, replaced and copied; size caps and
// verbose output to the script's files come and go; transfers are retried
// (a refused port, tiny time limits) and groups hold members back for a
// host rate. Each input
// runs in its own request; leaked request memory aborts.
#include "interp.h"
#include "runtime.h"
#include "scratch_dir.h"

#include "curl_module.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" kovo_module_entry *get_module();

namespace {

// The driver. Slots hold anything (handles, closed handles, null, false);
// the functions are called with whatever a slot holds, so dead and wrong
// resources are part of the mix. `budget` bounds the actions per input and
// `reads` the upload chunks, so every transfer ends.
constexpr char driver[] = R"TK(
scratch = argv[1];
hs = [null, null, null, null];
ms = [null, null, null];
fs = [null, null];
ss = [null, null];
kept = null;
depth = 0;
in_progress = 0;
budget = 300;
reads = 0;
names = ["small.txt", "big.bin", "missing", "", "up.txt"];
callbacks = ["on_write", "on_header", "on_read", "on_progress", "no_such_function",
             "on_debug", "on_prereq", "on_seek"];

function url() { global scratch, names; return "file://" . scratch . "/" . names[fz(5)]; }
function pick() { global hs; return hs[fz(4)]; }
function pickm() { global ms; return ms[fz(3)]; }
function pickf() { global fs; return fs[fz(2)]; }
function picks() { global ss; return ss[fz(2)]; }
function mime() {
  global scratch, names;
  k = fz(4);
  if (k == 0) { return null; }
  if (k == 1) { return [["name" => "d", "data" => "x\x00y", "headers" => ["X-P: 1"]]]; }
  if (k == 2) { return [["name" => "f", "file" => scratch . "/" . names[fz(5)], "filename" => "n"]]; }
  return [["name" => "u", "file" => curl_upload(scratch . "/small.txt")], ["data" => 1]];
}

# A handle for a file: URL with some of the script functions installed.
function fresh() {
  global scratch;
  h = curl_init(url());
  if (fz(2)) { curl_setopt(h, CURLOPT_WRITEFUNCTION, "on_write"); }
  if (fz(2)) {
    curl_setopt(h, CURLOPT_HEADERFUNCTION, "on_header");
    # file: URLs report headers only for a header-only request.
    if (fz(2)) { curl_setopt_array(h, [CURLOPT_NOBODY => 1, CURLOPT_HEADER => 1]); }
  }
  if (fz(2)) { curl_setopt_array(h, [CURLOPT_NOPROGRESS => 0, CURLOPT_PROGRESSFUNCTION => "on_progress"]); }
  if (fz(3) == 0) {
    curl_setopt_array(h, [CURLOPT_UPLOAD => 1, CURLOPT_READFUNCTION => "on_read",
                          CURLOPT_URL => "file://" . scratch . "/up.txt"]);
  }
  if (fz(3) == 0) { curl_setopt(h, CURLOPT_RETURNTRANSFER, 1); }
  if (fz(3) == 0) { curl_setopt(h, CURLOPT_SHARE, picks()); }
  if (fz(3) == 0) { curl_setopt_array(h, [CURLOPT_VERBOSE => 1, CURLOPT_DEBUGFUNCTION => "on_debug"]); }
  if (fz(3) == 0) { curl_setopt(h, CURLOPT_PREREQFUNCTION, "on_prereq"); }
  if (fz(4) == 0) { curl_setopt(h, CURLOPT_SEEKFUNCTION, "on_seek"); }
  return h;
}

function value() {
  global callbacks;
  k = fz(9);
  if (k == 0) { return null; }
  if (k == 1) { return fz(3); }
  if (k == 2) { return url(); }
  if (k == 3) { return callbacks[fz(8)]; }
  if (k == 4) { return pick(); }
  if (k == 5) { return pickf(); }
  if (k == 6) { return object(["h" => pick(), "o" => object(["h" => pick()])]); }
  if (k == 7) { return [pick(), "0-10", fz(2)]; }
  return "0-" . fz(100);
}

# An option and a value that suits it most of the time.
function set_one(h) {
  global callbacks;
  k = fz(33);
  if (k == 0) { return curl_setopt(h, CURLOPT_URL, url()); }
  if (k == 1) { return curl_setopt(h, CURLOPT_WRITEFUNCTION, callbacks[fz(8)]); }
  if (k == 2) { return curl_setopt(h, CURLOPT_HEADERFUNCTION, callbacks[fz(8)]); }
  if (k == 3) { return curl_setopt(h, CURLOPT_READFUNCTION, callbacks[fz(8)]); }
  if (k == 4) { return curl_setopt(h, CURLOPT_PROGRESSFUNCTION, callbacks[3 + fz(2)]); }
  if (k == 5) { return curl_setopt(h, CURLOPT_NOPROGRESS, fz(2)); }
  if (k == 6) { return curl_setopt(h, CURLOPT_RETURNTRANSFER, fz(2)); }
  if (k == 7) { return curl_setopt(h, CURLOPT_HEADER, fz(2)); }
  if (k == 8) { return curl_setopt(h, CURLOPT_NOBODY, fz(2)); }
  if (k == 9) { return curl_setopt(h, CURLOPT_UPLOAD, fz(2)); }
  if (k == 10) { return curl_setopt(h, CURLOPT_INFILESIZE, fz(5000)); }
  if (k == 11) { return curl_setopt(h, CURLOPT_FILE, pickf()); }
  if (k == 12) { return curl_setopt(h, CURLOPT_WRITEHEADER, pickf()); }
  if (k == 13) { return curl_setopt(h, CURLOPT_INFILE, pickf()); }
  if (k == 14) { return curl_setopt(h, CURLINFO_HEADER_OUT, fz(3)); }
  if (k == 15) { return curl_setopt(h, CURLOPT_BUFFERSIZE, 1024 * (1 + fz(20))); }
  # A range ends inside the smaller file: one past a file's end makes
  # libcurl announce more bytes than come, so on_progress would take its last
  # reports for moving ones.
  if (k == 16) { return curl_setopt(h, CURLOPT_RANGE, "0-" . fz(11)); }
  if (k == 17) { return curl_setopt(h, CURLOPT_STDERR, pickf()); }
  if (k == 18) { return curl_setopt(h, CURLOPT_POSTFIELDS, value()); }
  if (k == 19) { return curl_setopt(h, CURLOPT_HTTPHEADER, value()); }
  if (k == 20) { return curl_setopt(h, CURLOPT_PRIVATE, value()); }
  if (k == 21) { return curl_setopt(h, CURLOPT_BINARYTRANSFER, fz(2)); }
  if (k == 22) { return curl_setopt(h, CURLOPT_FAILONERROR, fz(2)); }
  if (k == 23 && fz(2)) { return curl_setopt(h, CURLOPT_SHARE, picks()); }
  if (k == 23) { return curl_setopt(h, CURLOPT_MIMEPOST, mime()); }
  if (k == 24 && fz(3) == 0) { return curl_setopt(h, CURLOPT_MAXFILESIZE_LARGE, fz(3000)); }
  if (k == 24 && fz(2) == 0) { return curl_setopt(h, CURLOPT_VERBOSE, fz(2)); }
  if (k == 25) { return curl_setopt(h, CURLOPT_DEBUGFUNCTION, callbacks[fz(8)]); }
  if (k == 26) { return curl_setopt(h, CURLOPT_PREREQFUNCTION, callbacks[fz(8)]); }
  if (k == 27) { return curl_setopt(h, CURLOPT_SEEKFUNCTION, callbacks[fz(8)]); }
  # Retries: a refused port (7) and tiny time limits (28) are transient, so
  # attempts are retried, their bytes dropped or files rewound, and uploads
  # rewound through the seek function, with every callback free to act.
  if (k == 28) { return curl_setopt(h, CURLOPT_RETRY, fz(4)); }
  if (k == 29) { return curl_setopt(h, CURLOPT_RETRY_DELAY_MS, fz(3)); }
  if (k == 30 && fz(2)) { return curl_setopt(h, CURLOPT_TIMEOUT_MS, 1 + fz(3)); }
  if (k == 30) { return curl_setopt(h, CURLOPT_IDLE_TIMEOUT_MS + fz(2), fz(3)); }
  if (k == 31 && fz(2)) { return curl_setopt(h, CURLOPT_RETRY_ANY_METHOD, fz(2)); }
  if (k == 31) { return curl_setopt(h, CURLOPT_RETRY_MAX_TIME_MS, fz(20)); }
  if (k == 32 && fz(2)) { return curl_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/refused"); }
  return curl_setopt(h, CURLOPT_WRITEFUNCTION + fz(30) - 15, value());
}

function act() {
  global hs, ms, fs, kept, depth, budget, scratch, names, in_progress;
  if (budget <= 0) { return; }
  budget -= 1;
  depth += 1;
  op = fz(33);
  if (op == 0) { hs[fz(4)] = fresh(); }
  elseif (op == 1) { hs[fz(4)] = curl_init(); }
  elseif (op == 2) { hs[fz(4)] = curl_copy_handle(pick()); }
  elseif (op == 3) { curl_close(pick()); }
  elseif (op == 4 || op == 5) { set_one(pick()); }
  elseif (op == 6) {
    options = [];
    options[CURLOPT_WRITEFUNCTION + fz(3)] = value();
    options[CURLOPT_RETURNTRANSFER] = fz(2);
    curl_setopt_array(pick(), options);
  }
  elseif (op == 7 || op == 8) { if (depth < 4) { body = curl_exec(pick()); } }
  elseif (op == 9) { hs[fz(4)] = null; }
  elseif (op == 10) { hs[fz(4)] = pick(); }
  elseif (op == 11) { kept = pick(); }
  elseif (op == 12) { ms[fz(3)] = curl_multi_init(); }
  elseif (op == 13) { curl_multi_add_handle(pickm(), pick()); }
  elseif (op == 14) { curl_multi_remove_handle(pickm(), pick()); }
  elseif (op == 15 || op == 16) { if (depth < 4) { curl_multi_exec(pickm(), running); } }
  elseif (op == 17) {
    message = curl_multi_info_read(pickm(), queued);
    if (message && has(message, "handle")) { hs[fz(4)] = message["handle"]; }
  }
  elseif (op == 18) { content = curl_multi_getcontent(pick()); }
  elseif (op == 19) { curl_multi_close(pickm()); }
  elseif (op == 20) { ms[fz(3)] = null; }
  elseif (op == 21) { info = curl_getinfo(pick()); errno = curl_errno(pick()); error = curl_error(pick()); }
  elseif (op == 22) {
    if (fz(2)) { fs[fz(2)] = fopen(scratch . "/" . names[fz(2)], "r"); }
    else { fs[fz(2)] = fopen(scratch . "/out" . fz(2), "w+"); }
  }
  elseif (op == 23) { f = pickf(); if (f) { fclose(f); } }
  elseif (op == 24) { curl_multi_select(pickm(), 0); }
  elseif (op == 25) { if (fz(4) == 0 && in_progress == 0) { exit(fz(3)); } }
  elseif (op == 26) { ss[fz(2)] = curl_share_init(); }
  elseif (op == 27) {
    locks = [CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION];
    curl_share_setopt(picks(), CURLSHOPT_SHARE + fz(2), locks[fz(4)]);
  }
  elseif (op == 28) { if (fz(2)) { curl_share_close(picks()); } else { ss[fz(2)] = null; } }
  elseif (op == 29) { curl_reset(pick()); }
  elseif (op == 30) { curl_pause(pick(), fz(6)); }
  elseif (op == 31) {
    curl_multi_setopt(pickm(), fz(2) ? CURLMOPT_MAX_HOST_CONNECTIONS : CURLMOPT_MAX_HOST_RATE, fz(3));
  }
  elseif (op == 32) { e = curl_unescape(pick(), curl_escape(pick(), "a\x00%")); }
  depth -= 1;
}

# What a callback does with the handle it was given, then a few actions.
function react(h) {
  global hs, kept;
  k = fz(4);
  if (k == 0) { hs[fz(4)] = h; }
  elseif (k == 1) { kept = h; }
  n = fz(3);
  for (i = 0; i < n; i += 1) { act(); }
}

function on_write(h, data) {
  react(h);
  k = fz(6);
  if (k == 0) { return 0; }
  if (k == 1) { return; }
  if (k == 2) { return len(data) + 1; }
  if (k == 3) { return "x"; }
  if (k == 4 && fz(2)) { return CURL_WRITEFUNC_PAUSE; }
  return len(data);
}

function on_header(h, data) { return on_write(h, data); }

function on_read(h, file, room) {
  global reads;
  reads += 1;
  if (reads > 20) { return ""; }
  react(h);
  k = fz(5);
  if (k == 0) { return ""; }
  if (k == 1) { return repeat("u", room + 5); }
  if (k == 2) { return 7; }
  if (k == 3) { return; }
  if (fz(4) == 0) { return CURL_READFUNC_PAUSE; }
  return repeat("u", fz(room + 1));
}

# libcurl ignores what a debug function returns.
function on_debug(h, type, data) { react(h); }

function on_prereq(h, ip, local_ip, port, local_port) {
  react(h);
  return fz(4) == 0;
}

# file: uploads never rewind, but the function is installed, copied and
# replaced with the rest.
function on_seek(h, offset, origin) {
  react(h);
  return fz(3);
}

# libcurl 7.88 loses the path of a file: URL when a progress function
# aborts the transfer at one of its last reports, which look like the others
# (shown with libcurl alone). So only this function (or one that cannot be
# called) serves as progress function, it aborts only while bytes are
# moving, and no exit comes from inside it (after an exit the route aborts
# the transfer at once).
function on_progress(down_total, down, up_total, up) {
  global in_progress;
  in_progress += 1;
  act();
  in_progress -= 1;
  moving = (0 < down && down < down_total) || (0 < up && up < up_total);
  return fz(8) == 0 && moving;
}

while (fz_more() && budget > 0) { act(); }
)TK";

FuzzedDataProvider *input = nullptr;
std::string scratch_dir;

void native_fz(INTERNAL_FUNCTION_PARAMETERS) {
  kovo_long n = 1;
  if (kovo_parse_parameters(ht, "l", &n) == FAILURE) RETURN_NULL();
  if (n <= 1 || input->remaining_bytes() == 0) RETURN_LONG(0);
  RETURN_LONG(input->ConsumeIntegralInRange<kovo_long>(0, n - 1));
}

void native_fz_more(INTERNAL_FUNCTION_PARAMETERS) {
  if (ht != 0) kovo_wrong_param_count();
  KVAL_BOOL(return_value, input->remaining_bytes() > 0);
}

// The files the driver's URLs name, laid anew for each input so that an
// input always meets the same files.
void lay_files() {
  std::ofstream(scratch_dir + "/small.txt", std::ios::binary) << "small body\n";
  std::ofstream big(scratch_dir + "/big.bin", std::ios::binary);
  for (int i = 0; i < 4096; ++i) big << "0123456789abcdef";
  big.close();
  for (const char *name : {"up.txt", "out0", "out1"})
    std::remove((scratch_dir + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch_dir = tarsk_test::make_scratch_dir();

  tarsk::lang::register_builtins();
  tarsk::register_native({"fz", native_fz, nullptr, 1, 0});
  tarsk::register_native({"fz_more", native_fz_more, nullptr, 0, 0});
  kovo_module_entry *module = get_module();
  for (const kovo_function_entry *f = module->functions; f->fname != nullptr; ++f)
    tarsk::register_native({f->fname, f->handler, f->arg_info, f->num_args, 1});
  if (kcurl::module_startup(MODULE_PERSISTENT, 1) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lay_files();
  FuzzedDataProvider in(data, size);
  input = &in;
  tarsk::request_startup();
  tarsk::lang::run_script(driver, "transfer_fuzzer.tk", {"transfer_fuzzer.tk", scratch_dir});
  // Leaked request memory is a finding.
  if (tarsk::request_shutdown() != 0) std::abort();
  input = nullptr;
  return 0;
}
