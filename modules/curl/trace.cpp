// The transfer trace: what each request of a traced transfer sent and
// received (from libcurl's debug reports), its phases (from libcurl's
// microsecond times), and the HAR 1.2 document written at the request's end.
//
// libcurl's phase times add up over the requests of one transfer (each hop
// of a redirect, each authentication round), and its redirect time says when
// the last request before the current one ended. A request's phases are
// therefore its snapshot of the sums, taken once its response header has
// arrived, less the snapshot of the request before it.
#include "trace.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "access.h"
#include "easy.h"
#include "transfer.h"

namespace kcurl {

trace_settings trace_config = {nullptr, 0, 0};

namespace {

using json = nlohmann::ordered_json;

// libcurl's running sums of the phase ends, in microseconds from the start
// of each request: name lookup, connect, TLS handshake, ready to send,
// first response byte.
constexpr std::array<CURLINFO, 5> phase_infos = {
    CURLINFO_NAMELOOKUP_TIME_T, CURLINFO_CONNECT_TIME_T, CURLINFO_APPCONNECT_TIME_T,
    CURLINFO_PRETRANSFER_TIME_T, CURLINFO_STARTTRANSFER_TIME_T};
using phase_sums = std::array<curl_off_t, phase_infos.size()>;

}  // namespace

struct trace_header {
  std::string name;
  std::string value;
};

// One request and its response.
struct traced_request {
  std::string method;
  std::string url;
  std::string version;
  std::vector<trace_header> sent;
  long sent_size = -1;
  std::string response_version;
  int status = 0;
  std::string status_text;
  std::vector<trace_header> received;
  long received_size = -1;
  uint64_t body_out = 0;  // request body bytes
  uint64_t body_in = 0;   // response body bytes on the wire
  uint64_t content = 0;   // response body bytes as delivered
  std::string body_out_text;
  std::string body_in_text;
  phase_sums sums{};
  bool snapped = false;
  curl_off_t began = 0;  // from the transfer's start, microseconds
  curl_off_t ended = -1;
  int64_t send_began = 0;  // steady clock, microseconds
  int64_t send_ended = 0;
  std::string server_ip;
  long local_port = 0;
  long connection = -1;
};

struct traced_transfer {
  transfer_handle *owner = nullptr;
  int32_t handle = 0;
  int32_t group = 0;
  int64_t started = 0;  // wall clock, microseconds since 1970
  std::vector<traced_request> requests;
  long connection = -1;     // the last one libcurl named
  std::string unsent_body;  // kept body bytes while no HTTP request was seen (FTP, file:)
  int code = 0;
  std::string error;
};

namespace {

// Every traced transfer of the request, in start order; a deque keeps each
// where it is, since records point at theirs.
std::deque<traced_transfer> transfers;

int64_t steady_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t wall_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

curl_off_t info_time(CURL *easy, CURLINFO what) {
  curl_off_t t = 0;
  return curl_easy_getinfo(easy, what, &t) == CURLE_OK ? t : 0;
}

std::string info_text(CURL *easy, CURLINFO what) {
  char *text = nullptr;
  return curl_easy_getinfo(easy, what, &text) == CURLE_OK && text != nullptr ? text : "";
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// "GET /path HTTP/1.1": the method and version; false for anything else (an
// FTP command, the rest of a header block).
bool request_line(std::string_view line, std::string *method, std::string *version) {
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == 0 || last == first) return false;
  const std::string_view tail = line.substr(last + 1);
  if (!tail.starts_with("HTTP/")) return false;
  *method = line.substr(0, first);
  *version = tail;
  return true;
}

// "HTTP/1.1 404 Not Found", "HTTP/2 200 ".
bool status_line(std::string_view line, traced_request *r) {
  if (!line.starts_with("HTTP/")) return false;
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  r->response_version = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  int status = 0;
  size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
    status = status * 10 + (rest[i] - '0');
  r->status = status;
  rest.remove_prefix(std::min(rest.size(), i + 1));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  r->status_text = rest;
  return true;
}

void keep_body(std::string *kept, const char *data, size_t size) {
  const auto limit = static_cast<size_t>(std::max<kovo_long>(trace_config.bodies, 0));
  if (kept->size() < limit) kept->append(data, std::min(size, limit - kept->size()));
}

// The running sums, the address and the connection, once the request's
// response header is in: libcurl adds the next request's times later.
void snapshot(traced_transfer &t, traced_request &r, CURL *easy) {
  for (size_t i = 0; i < phase_infos.size(); ++i) r.sums[i] = info_time(easy, phase_infos[i]);
  r.server_ip = info_text(easy, CURLINFO_PRIMARY_IP);
  long port = 0;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &port) == CURLE_OK) r.local_port = port;
  r.connection = t.connection;
  r.snapped = true;
}

void begin_request(traced_transfer &t, CURL *easy, std::string_view block) {
  traced_request r;
  const std::string_view first = without_line_end(block.substr(0, block.find('\n')));
  request_line(first, &r.method, &r.version);
  r.sent_size = static_cast<long>(block.size());
  const std::string url = info_text(easy, CURLINFO_EFFECTIVE_URL);
  r.url = shown_url(url.data(), url.size());
  size_t at = block.find('\n');
  while (at != std::string_view::npos && at + 1 < block.size()) {
    const size_t next = block.find('\n', at + 1);
    const std::string_view line = without_line_end(block.substr(at + 1, next - at - 1));
    trace_header h;
    if (split_header_line(line, &h.name, &h.value)) r.sent.push_back(std::move(h));
    at = next;
  }
  r.began = info_time(easy, CURLINFO_REDIRECT_TIME_T);
  if (!t.requests.empty() && t.requests.back().ended < 0) t.requests.back().ended = r.began;
  r.send_began = r.send_ended = steady_micros();
  t.requests.push_back(std::move(r));
}

void take_response_line(traced_transfer &t, CURL *easy, std::string_view raw) {
  traced_request &r = t.requests.back();
  const std::string_view line = without_line_end(raw);
  r.received_size = std::max(r.received_size, 0L) + static_cast<long>(raw.size());
  if (line.empty()) {
    snapshot(t, r, easy);
    return;
  }
  if (status_line(line, &r)) {
    // A new block (after "100 Continue", a proxy's answer): its own headers.
    r.received.clear();
    r.received_size = static_cast<long>(raw.size());
    return;
  }
  trace_header h;
  if (split_header_line(line, &h.name, &h.value)) r.received.push_back(std::move(h));
}

void close_transfer(traced_transfer &t, CURL *easy, int code, std::string error) {
  if (t.requests.empty()) {
    // Nothing was sent (a refused connection) or not over HTTP: one entry
    // for the whole transfer.
    traced_request r;
    r.method = info_text(easy, CURLINFO_EFFECTIVE_METHOD);
    if (r.method.empty()) r.method = "GET";
    const std::string url = info_text(easy, CURLINFO_EFFECTIVE_URL);
    r.url = shown_url(url.data(), url.size());
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    r.status = static_cast<int>(status);
    curl_off_t size = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
    r.content = r.body_in = static_cast<uint64_t>(std::max<curl_off_t>(size, 0));
    r.body_in_text = std::move(t.unsent_body);
    t.requests.push_back(std::move(r));
  }
  traced_request &last = t.requests.back();
  if (!last.snapped) snapshot(t, last, easy);
  last.ended = std::max(info_time(easy, CURLINFO_TOTAL_TIME_T), last.began);
  t.code = code;
  t.error = std::move(error);
}

// Closes the record of ch's transfer; the two let go of each other.
void end_transfer(transfer_handle *ch, int code, std::string error) {
  traced_transfer *t = ch->trace;
  if (t->started == 0) t->started = wall_micros();
  close_transfer(*t, ch->easy, code, std::move(error));
  t->owner = nullptr;
  ch->trace = nullptr;
  sync_debug_callback(ch);
}

// ---- HAR ----------------------------------------------------------------------

double millis(curl_off_t micros) { return static_cast<double>(micros) / 1000.0; }

std::string iso_time(int64_t micros) {
  const time_t seconds = static_cast<time_t>(micros / 1000000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(micros / 1000 % 1000));
  return text;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    if (c >= 0x80) {
      if ((c & 0xe0) == 0xc0) {
        more = 1;
      } else if ((c & 0xf0) == 0xe0) {
        more = 2;
      } else if ((c & 0xf8) == 0xf0) {
        more = 3;
      } else {
        return false;
      }
    }
    if (i + more >= s.size()) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

std::string base64(std::string_view s) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    auto byte = [s](size_t k) {
      return k < s.size() ? uint32_t{static_cast<unsigned char>(s[k])} : 0u;
    };
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += i + 1 < s.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < s.size() ? digits[v & 63] : '=';
  }
  return out;
}

// A kept body: as text when it is UTF-8, else base64.
void put_text(json &where, const std::string &kept) {
  if (valid_utf8(kept)) {
    where["text"] = kept;
  } else {
    where["text"] = base64(kept);
    where["encoding"] = "base64";
  }
}

json header_list(const std::vector<trace_header> &headers) {
  json list = json::array();
  for (const trace_header &h : headers)
    list.push_back({{"name", h.name}, {"value", shown_header_value(h.name, h.value)}});
  return list;
}

json cookie_list() { return json::array(); }

// The value of the last header called `name` (any case), or "".
std::string header_value(const std::vector<trace_header> &headers, const char *name) {
  std::string value;
  for (const trace_header &h : headers)
    if (strcasecmp(h.name.c_str(), name) == 0) value = h.value;
  return value;
}

json query_list(const std::string &url) {
  json list = json::array();
  const size_t q = url.find('?');
  if (q == std::string::npos) return list;
  std::string_view rest(url);
  rest = rest.substr(q + 1, rest.find('#', q) - q - 1);
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    const size_t eq = pair.find('=');
    list.push_back(
        {{"name", std::string(pair.substr(0, eq))},
         {"value", eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1))}});
    rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
  }
  return list;
}

// The phases of request `k` in microseconds: blocked, dns, connect (with the
// handshake), ssl (-1 without one), send, wait, receive.
struct phases {
  curl_off_t blocked, dns, connect, ssl, send, wait, receive;
};

phases phases_of(const traced_transfer &t, size_t k) {
  const traced_request &r = t.requests[k];
  const phase_sums base = k > 0 ? t.requests[k - 1].sums : phase_sums{};
  std::array<curl_off_t, phase_infos.size()> at{};
  int reached = -1;
  for (size_t i = 0; i < at.size(); ++i) {
    const curl_off_t d = r.sums[i] - base[i];
    if (d > 0) reached = static_cast<int>(i);
    at[i] = std::max<curl_off_t>(d, i > 0 ? at[i - 1] : 0);
  }
  const curl_off_t total = std::max<curl_off_t>(r.ended - r.began, 0);
  const bool tls = r.sums[2] > base[2];
  // Past the last phase reached, nothing happened; the rest of the time went
  // to the phase that never ended (a refused connect, an unanswered request).
  const int last = static_cast<int>(at.size()) - 1;
  if (reached < last) {
    const curl_off_t end_of_reached = reached >= 0 ? at[static_cast<size_t>(reached)] : 0;
    for (int i = reached + 1; i <= last; ++i) at[static_cast<size_t>(i)] = end_of_reached;
    const int open_phase = reached + 1;
    const curl_off_t rest = std::max<curl_off_t>(total - end_of_reached, 0);
    for (int i = open_phase; i <= last; ++i) at[static_cast<size_t>(i)] += rest;
  }
  const curl_off_t end = std::max(total, at[4]);
  phases p{};
  p.dns = at[0];
  p.connect = std::max(at[1], at[2]) - at[0];
  p.ssl = tls ? at[2] - at[1] : -1;
  p.blocked = at[3] - std::max(at[1], at[2]);
  const curl_off_t waiting = at[4] - at[3];
  p.send = std::clamp<curl_off_t>(r.send_ended - r.send_began, 0, waiting);
  p.wait = waiting - p.send;
  p.receive = end - at[4];
  return p;
}

json entry_of(const traced_transfer &t, size_t k) {
  const traced_request &r = t.requests[k];
  const phases p = phases_of(t, k);
  const curl_off_t total = p.blocked + p.dns + p.connect + p.send + p.wait + p.receive;
  json request = {{"method", r.method},
                  {"url", r.url},
                  {"httpVersion", r.version},
                  {"cookies", cookie_list()},
                  {"headers", header_list(r.sent)},
                  {"queryString", query_list(r.url)},
                  {"headersSize", r.sent_size},
                  {"bodySize", static_cast<int64_t>(r.body_out)}};
  if (r.body_out > 0) {
    json post = {{"mimeType", header_value(r.sent, "Content-Type")}};
    if (trace_config.bodies > 0) put_text(post, r.body_out_text);
    request["postData"] = post;
  }
  json content = {{"size", static_cast<int64_t>(r.content)},
                  {"mimeType", header_value(r.received, "Content-Type")}};
  if (trace_config.bodies > 0 && r.content > 0) put_text(content, r.body_in_text);
  json response = {{"status", r.status},
                   {"statusText", r.status_text},
                   {"httpVersion", r.response_version},
                   {"cookies", cookie_list()},
                   {"headers", header_list(r.received)},
                   {"content", content},
                   {"redirectURL", header_value(r.received, "Location")},
                   {"headersSize", r.received_size},
                   {"bodySize", r.status != 0 ? static_cast<int64_t>(r.body_in) : -1}};
  const bool last = k + 1 == t.requests.size();
  json entry = {
      {"startedDateTime", iso_time(t.started + r.began)},
      {"time", millis(total)},
      {"request", request},
      {"response", response},
      {"cache", json::object()},
      {"timings",
       {{"blocked", millis(p.blocked)},
        {"dns", millis(p.dns)},
        {"connect", millis(p.connect)},
        {"send", millis(p.send)},
        {"wait", millis(p.wait)},
        {"receive", millis(p.receive)},
        {"ssl", p.ssl < 0 ? -1.0 : millis(p.ssl)}}},
  };
  if (!r.server_ip.empty()) entry["serverIPAddress"] = r.server_ip;
  if (r.local_port != 0) entry["connection"] = std::to_string(r.local_port);
  // The transfer's outcome belongs to its last request; the earlier ones
  // were answered.
  entry["_curl_errno"] = last ? t.code : 0;
  entry["_curl_error"] = last ? t.error : "";
  entry["_curl_connection"] = r.connection;
  entry["_handle"] = t.handle;
  entry["_group"] = t.group;
  entry["_local_port"] = r.local_port;
  return entry;
}

std::string version_of_libcurl() {
  const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->version != nullptr ? info->version : "";
}

constexpr std::string_view page_template =
#include "trace_page.inc"
    ;

bool ends_with_html(std::string_view path) {
  return path.size() >= 5 && strcasecmp(path.data() + path.size() - 5, ".html") == 0;
}

}  // namespace

// ---- Recording ------------------------------------------------------------------

void trace_start(transfer_handle *ch, int32_t group) {
  if (!trace_on()) return;
  trace_abandon(ch);
  traced_transfer &t = transfers.emplace_back();
  t.owner = ch;
  t.handle = ch->resource_id;
  t.group = group;
  ch->trace = &t;
  sync_debug_callback(ch);
}

void trace_running(transfer_handle *ch) {
  traced_transfer *t = ch->trace;
  if (t != nullptr && t->started == 0) t->started = wall_micros();
}

void trace_finish(transfer_handle *ch, int code) {
  if (ch->trace == nullptr) return;
  std::string error;
  if (code != CURLE_OK)
    error = ch->error_text[0] != '\0' ? ch->error_text
                                      : curl_easy_strerror(static_cast<CURLcode>(code));
  end_transfer(ch, code, std::move(error));
}

void trace_abandon(transfer_handle *ch) {
  if (ch->trace != nullptr) end_transfer(ch, 0, "the transfer did not finish");
}

void trace_debug(transfer_handle *ch, curl_infotype type, const char *data, size_t size) {
  traced_transfer *t = ch->trace;
  if (t == nullptr) return;
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      if (const long id = connection_in_text(text); id >= 0) t->connection = id;
      break;
    case CURLINFO_HEADER_OUT: {
      std::string method, version;
      if (request_line(without_line_end(text.substr(0, text.find('\n'))), &method, &version))
        begin_request(*t, ch->easy, text);
      break;
    }
    case CURLINFO_DATA_OUT:
      if (!t->requests.empty()) {
        traced_request &r = t->requests.back();
        r.body_out += size;
        r.send_ended = steady_micros();
        keep_body(&r.body_out_text, data, size);
      }
      break;
    case CURLINFO_HEADER_IN:
      if (!t->requests.empty()) take_response_line(*t, ch->easy, text);
      break;
    case CURLINFO_DATA_IN:
      if (!t->requests.empty()) t->requests.back().body_in += size;
      break;
    default:
      break;
  }
}

void trace_body(transfer_handle *ch, const char *data, size_t size) {
  traced_transfer *t = ch->trace;
  if (t == nullptr) return;
  if (t->requests.empty()) {
    keep_body(&t->unsent_body, data, size);
    return;
  }
  traced_request &r = t->requests.back();
  r.content += size;
  keep_body(&r.body_in_text, data, size);
}

// ---- Parsing ------------------------------------------------------------------

bool split_header_line(std::string_view line, std::string *name, std::string *value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
    return false;
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  *name = line.substr(0, colon);
  *value = v;
  return true;
}

std::string shown_header_value(std::string_view name, std::string_view value) {
  static constexpr std::string_view secret[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                                "Set-Cookie"};
  if (!trace_config.secrets) {
    for (std::string_view s : secret)
      if (name.size() == s.size() && starts_with_nocase(name, s)) return "***";
  }
  return std::string(value);
}

long connection_in_text(std::string_view text) {
  size_t at = std::string_view::npos;
  if (text.starts_with("Connected to ")) {
    at = text.rfind("(#");
    if (at != std::string_view::npos) at += 2;
  } else if (text.starts_with("Re-using existing connection #")) {
    at = sizeof "Re-using existing connection #" - 1;
  }
  if (at == std::string_view::npos || at >= text.size()) return -1;
  long id = 0;
  size_t i = at;
  auto digit = [text](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  for (; digit(i) && i < at + 9; ++i) id = id * 10 + (text[i] - '0');
  // No number, or one past what a long of 32 bits holds.
  return i > at && !digit(i) ? id : -1;
}

// ---- Writing ------------------------------------------------------------------

std::string trace_har_text() {
  json entries = json::array();
  for (const traced_transfer &t : transfers)
    for (size_t k = 0; k < t.requests.size(); ++k) entries.push_back(entry_of(t, k));
  json har = {{"log",
               {{"version", "1.2"},
                {"creator", {{"name", "tarsk curl"}, {"version", version_of_libcurl()}}},
                {"pages", json::array()},
                {"entries", entries}}}};
  // Texts from outside that are not UTF-8 (header values) are replaced, not
  // fatal.
  return har.dump(1, ' ', false, json::error_handler_t::replace);
}

std::string trace_page(const std::string &har) {
  // No "</script>" or "<!--" can end the data early: every '<' of the JSON
  // (only ever inside its strings) is written as an escape.
  std::string data;
  data.reserve(har.size());
  for (char c : har) {
    if (c == '<') {
      data += "\\u003c";
    } else {
      data += c;
    }
  }
  const size_t at = page_template.find("@HAR@");
  std::string page(page_template.substr(0, at));
  page += data;
  page += page_template.substr(at + 5);
  return page;
}

void trace_write() {
  if (!trace_on()) {
    transfers.clear();
    return;
  }
  // Transfers still open (the process ends on a closed pipe): what is known.
  for (traced_transfer &t : transfers)
    if (t.owner != nullptr) trace_abandon(t.owner);
  const char *path = trace_config.file;
  if (check_local_path(path) == 0) {
    std::string text;
    try {
      text = trace_har_text();
      if (ends_with_html(path)) text = trace_page(text);
    } catch (const std::exception &e) {
      tarsk_error_docref0(nullptr, E_WARNING, "curl.trace: cannot write %s: %s", path, e.what());
      transfers.clear();
      return;
    }
    FILE *f = std::fopen(path, "w");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr && std::fclose(f) != 0) written = false;
    if (!written) {
      tarsk_error_docref0(nullptr, E_WARNING, "curl.trace: cannot write %s: %s", path,
                          std::strerror(errno));
    }
  }
  transfers.clear();
}

}  // namespace kcurl
