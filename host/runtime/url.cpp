// URL parsing with an explicit length, into the parts of
// scheme://user:pass@host:port/path?query#fragment, plus "file:/path",
// "file:///path", "scheme:path" and "host:port". Control bytes in every part
// become '_', so a part with an embedded NUL or line break never matches the
// original text.
#include "internal.h"

#include <strings.h>
#include <cctype>
#include <cstring>

namespace {

char *part(const char *from, const char *to) {
  auto n = static_cast<size_t>(to - from);
  char *copy = _estrndup(from, n);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(copy[i]);
    if (c < 0x20 || c == 0x7f) copy[i] = '_';
  }
  return copy;
}

char *optional_part(const char *from, const char *to) {
  return to > from ? part(from, to) : nullptr;
}

const char *find(const char *from, const char *to, char c) {
  auto *p = static_cast<const char *>(std::memchr(from, c, static_cast<size_t>(to - from)));
  return p != nullptr ? p : to;
}

const char *find_last(const char *from, const char *to, char c) {
  for (const char *p = to; p > from;)
    if (*--p == c) return p;
  return nullptr;
}

bool scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// 1 to 5 digits naming a port from 1 to 65535.
bool parse_port(const char *from, const char *to, unsigned short *port) {
  if (to - from < 1 || to - from > 5) return false;
  unsigned value = 0;
  for (const char *p = from; p < to; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}

size_t leading_digits(const char *from, const char *to) {
  size_t n = 0;
  while (from + n < to && from[n] >= '0' && from[n] <= '9') ++n;
  return n;
}

// Path, query and fragment of [s, end).
void parse_tail(tarsk_url *url, const char *s, const char *end) {
  const char *hash = find(s, end, '#');
  const char *query = find(s, hash, '?');
  url->path = optional_part(s, query);
  if (query < hash) url->query = optional_part(query + 1, hash);
  if (hash < end) url->fragment = optional_part(hash + 1, end);
}

// [s, end) starts with an authority: user:pass@host:port, then the tail.
bool parse_authority(tarsk_url *url, const char *s, const char *end) {
  const char *e = s;
  while (e < end && *e != '/' && *e != '?' && *e != '#') ++e;
  if (const char *at = find_last(s, e, '@'); at != nullptr) {
    const char *colon = find(s, at, ':');
    url->user = optional_part(s, colon);
    if (colon < at) url->pass = optional_part(colon + 1, at);
    s = at + 1;
  }
  const char *host_end = e;
  // A bracketed IPv6 address carries its own colons.
  bool bracketed = s < e && *s == '[' && e[-1] == ']';
  if (!bracketed) {
    if (const char *colon = find_last(s, e, ':'); colon != nullptr) {
      if (colon + 1 < e && !parse_port(colon + 1, e, &url->port)) return false;
      host_end = colon;
    }
  }
  if (host_end <= s) return false;
  url->host = part(s, host_end);
  if (e < end) parse_tail(url, e, end);
  return true;
}

bool parse(tarsk_url *url, const char *str, const char *end) {
  const char *colon = find(str, end, ':');
  if (colon == end) {
    parse_tail(url, str, end);
    return true;
  }
  bool scheme_ok = colon > str;
  for (const char *p = str; p < colon && scheme_ok; ++p) scheme_ok = scheme_char(*p);
  const char *rest = colon + 1;
  if (scheme_ok) {
    if (rest == end) {
      url->scheme = part(str, colon);
      return true;
    }
    if (*rest != '/') {
      // "host:80" or "host:80/path" names a port, not a scheme.
      size_t digits = leading_digits(rest, end);
      if (digits > 0 && digits < 6 && (rest + digits == end || rest[digits] == '/'))
        return parse_authority(url, str, end);
      url->scheme = part(str, colon);
      parse_tail(url, rest, end);
      return true;
    }
    url->scheme = part(str, colon);
    bool file = strcasecmp(url->scheme, "file") == 0;
    if (rest + 1 < end && rest[1] == '/') {
      const char *authority = rest + 2;
      if (file && authority < end && *authority == '/') {
        parse_tail(url, authority, end);
        return true;
      }
      return parse_authority(url, authority, end);
    }
    parse_tail(url, rest, end);
    return true;
  }
  // Not a scheme: perhaps "host:port/path"; otherwise all of it is a path.
  size_t digits = leading_digits(rest, end);
  if (digits > 0 && digits < 6 && (rest + digits == end || rest[digits] == '/'))
    return parse_authority(url, str, end);
  parse_tail(url, str, end);
  return true;
}

}  // namespace

tarsk_url *tarsk_url_parse_ex(const char *str, int length) {
  if (str == nullptr || length < 0) return nullptr;
  auto *url = static_cast<tarsk_url *>(_ecalloc(1, sizeof(tarsk_url)));
  if (!parse(url, str, str + length)) {
    tarsk_url_free(url);
    return nullptr;
  }
  return url;
}

void tarsk_url_free(tarsk_url *url) {
  if (url == nullptr) return;
  _efree(url->scheme);
  _efree(url->user);
  _efree(url->pass);
  _efree(url->host);
  _efree(url->path);
  _efree(url->query);
  _efree(url->fragment);
  _efree(url);
}
