/*
 * Performs one blocking HTTPS request per send() call through libcurl and turns the outcome into
 * an HttpReply or a core::Error. The constructor loads the extra CA file; send() checks that load,
 * the URL and the headers before it creates a curl handle, then sets the options and runs the
 * transfer. While it runs, on_header and on_body fill a Transfer on send()'s stack, or on_body
 * passes the body on to the caller's BodyStream. Afterwards a consumer's error comes first, then a
 * transport failure, unless the body was merely cut at the size cap.
 */
#include "cloud/http_client.h"

#include "localization/text.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>

namespace orv::cloud {

// The extra authorities, loaded once per client from their PEM file.
struct HttpClient::CaBundle {
  // Owned references, released in the destructor. Keep the bundle behind its shared_ptr: a copy of
  // the struct would copy the raw pointers and free each certificate twice.
  std::vector<X509*> certificates;
  std::string error;  // set when the file could not be used

  ~CaBundle() {
    for (X509* c : certificates) X509_free(c);
  }
};

namespace {

// A line break in a header's name or value would end the header (and could start another header,
// or a second request); a NUL would cut it short.
bool splits_header(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Reports failure through the bundle's error instead of a Result, because the constructor that
// calls it cannot return one; send() hands the error out later. An empty path means no extra
// authorities and is no error, whereas a file without a readable certificate is one.
std::shared_ptr<const HttpClient::CaBundle> load_ca_bundle(const std::filesystem::path& file) {
  auto bundle = std::make_shared<HttpClient::CaBundle>();
  if (file.empty()) return bundle;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    bundle->error = localization::compose("Zertifizierungsstelle nicht lesbar: {}", file.string());
    return bundle;
  }
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    bundle->certificates.push_back(cert);
  }
  std::fclose(f);
  if (bundle->certificates.empty()) {
    bundle->error = localization::compose("Keine Zertifikate in {}", file.string());
  }
  return bundle;
}

// Clients on several threads may send their first request at the same moment; call_once lets one
// of them initialise libcurl while the others wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the callbacks and send() during one transfer. A null stream selects buffering
// into body up to max_body; otherwise body stays empty and the blocks go to the stream. libcurl
// gets a plain pointer to it, so it must not move while the transfer runs.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  std::string location;
  std::vector<std::pair<std::string, std::string>> headers;
  // Streaming only.
  CURL* curl = nullptr;
  const BodyStream* stream = nullptr;
  bool head_sent = false;
  std::optional<core::Error> stream_error;
};

// Returns a view into the argument, so a caller that keeps the result must copy it, as on_header
// does. A value of nothing but blanks becomes empty.
std::string_view trim_line(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The head of a streamed reply, handed over once before the first block (or after an empty body).
bool send_head(Transfer& t) {
  if (t.head_sent) return true;
  // Set before the callback runs, so that a head the consumer refuses is not offered to it a
  // second time.
  t.head_sent = true;
  HttpReply head;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  head.status = static_cast<int>(status);
  head.location = t.location;
  head.headers = t.headers;
  if (core::Status accepted = t.stream->head(head); !accepted.ok()) {
    t.stream_error = accepted.error();
    return false;
  }
  return true;
}

// libcurl takes a return value other than the number of bytes offered as a request to stop, and
// curl_easy_perform then fails with a write error. The reason is kept in stream_error or
// too_large, since that code does not tell the two apart.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->stream != nullptr) {
    if (!send_head(*t)) return 0;
    if (core::Status taken = t->stream->block(std::string_view(data, n)); !taken.ok()) {
      t->stream_error = taken.error();
      return 0;  // aborts the transfer
    }
    return n;
  }
  // body never grows past max_body, so the subtraction below cannot wrap. With max_body 10, 8
  // bytes stored and a block of 5, 13 exceeds 10: 2 bytes are appended, the body ends at exactly
  // 10 and the transfer stops. A body of exactly max_body bytes passes as complete.
  if (t->body.size() + n > t->max_body) {
    t->body.append(data, t->max_body - t->body.size());
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();  // a new reply (after an interim one) starts
    return n;
  }
  // libcurl passes one line per call, its line end included. "Location: /a" with CR LF has its
  // colon at 8, which gives the name "Location" and, after trimming, the value "/a". The blank
  // line that closes the headers has no colon and is skipped; returning n keeps the transfer
  // going.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_line(line.substr(colon + 1));
  t->headers.emplace_back(std::string(name), std::string(value));
  if (equals_ascii_nocase(name, "location")) t->location = std::string(value);
  return n;
}

// Runs while libcurl sets up the TLS context, after it has filled in its own settings. The store
// takes its own reference to each certificate, so the shared bundle stays valid when the context
// is freed. An error returned here becomes the result of curl_easy_perform.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* bundle = static_cast<const HttpClient::CaBundle*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : bundle->certificates) {
    if (X509_STORE_add_cert(store, cert) != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Frees the handle and the header list on each way out of send(). libcurl does not copy the list
// given to CURLOPT_HTTPHEADER, so the list has to live until the transfer is over.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    // Header values may hold the bearer token.
    for (curl_slist* h = headers; h != nullptr; h = h->next) OPENSSL_cleanse(h->data, std::strlen(h->data));
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// The outer error is a German sentence for the user; libcurl's own wording, with the detail in
// brackets when there is one, becomes its cause.
core::Error transfer_error(CURLcode code, const char* detail, const CloudEndpoint& endpoint) {
  std::string cause = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') cause += std::string(" (") + detail + ")";
  std::string text;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      text = "Zeitüberschreitung";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      // libcurl uses one code for an untrusted certificate and for one issued to another host, so
      // the detail text has to tell them apart.
      text = std::string_view(detail).find("host name") != std::string_view::npos ||
                     std::string_view(detail).find("subject name") != std::string_view::npos
                 ? localization::compose("Zertifikat gilt nicht für {}", endpoint.host)
                 : "Zertifikat nicht vertrauenswürdig";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      text = "TLS-Verbindung fehlgeschlagen";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      text = localization::compose("Keine Verbindung zu {}", endpoint.authority());
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      text = "Nur HTTPS-Adressen sind erlaubt";
      break;
    default:
      text = "Übertragung fehlgeschlagen";
  }
  return core::Error(std::move(text), core::Error(std::move(cause)));
}

}  // namespace

// The CA file is read from endpoint_, not from the parameter, which has been moved from by then.
// This relies on endpoint_ being declared before extra_ca_ in the class.
HttpClient::HttpClient(CloudEndpoint endpoint, HttpOptions options)
    : endpoint_(std::move(endpoint)),
      options_(options),
      extra_ca_(load_ca_bundle(endpoint_.extra_ca_file)) {}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ascii_nocase(key, name)) return value;
  }
  return std::nullopt;
}

// The empty BodyStream makes the other overload buffer the body.
core::Result<HttpReply> HttpClient::send(const HttpRequest& request) const { return send(request, BodyStream{}); }

core::Result<HttpReply> HttpClient::send(const HttpRequest& request, const BodyStream& stream) const {
  init_curl_once();
  // Both callbacks are needed for streaming; with one of them missing the body is buffered and
  // capped as usual.
  const bool streamed = static_cast<bool>(stream.head) && static_cast<bool>(stream.block);
  if (request.url.rfind("https://", 0) != 0) return core::Error("Nur HTTPS-Adressen sind erlaubt");
  for (const auto& [name, value] : request.headers) {
    if (splits_header(name) || splits_header(value)) {
      return core::Error("Unzulässiges Zeichen im HTTP-Header", core::Error(name));
    }
  }
  // A configured CA file that failed to load stops each request of this client and its copies,
  // rather than letting them run without the extra authorities.
  if (!extra_ca_->error.empty()) return core::Error(extra_ca_->error);
  EasyHandle h;
  if (h.curl == nullptr) return core::Error("Übertragung fehlgeschlagen", core::Error("curl_easy_init"));
  CURL* c = h.curl;
  Transfer transfer;
  transfer.max_body = options_.max_body;
  transfer.curl = c;
  if (streamed) transfer.stream = &stream;
  char detail[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would affect the whole process when
  // several threads send.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // This is the lowest version accepted; TLS 1.3 can still be negotiated.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // A streamed body is bounded by its consumer; a HEAD reply announces a size it does not send.
  if (!streamed && request.method != "HEAD") curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  if (!extra_ca_->certificates.empty()) {
    // Each connection gets a fresh store with the system's authorities, then ours are added.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, extra_ca_.get());
  }
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data; request outlives the transfer, so it
    // stays valid. The explicit size lets the body hold NUL bytes and lets an empty body go out
    // with length 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    return core::Error(localization::compose("Unbekannte HTTP-Methode {}", request.method));
  }
  // A name with nothing after the colon removes the header libcurl would add itself. Without this,
  // a larger POST could wait for a "100 Continue" before its body is sent.
  h.headers = curl_slist_append(h.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
    // The list holds its own copy of the line, which EasyHandle wipes; this one would otherwise
    // leave a token behind in freed memory.
    OPENSSL_cleanse(line.data(), line.size());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);

  const CURLcode code = curl_easy_perform(c);
  // Has to come before the look at code, which would show a general write error in place of the
  // consumer's reason.
  if (transfer.stream_error) return *transfer.stream_error;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // With an empty body on_body had no block to deliver, so the head is still due; if it was sent
  // already, the call does nothing.
  if (streamed && code == CURLE_OK && !send_head(transfer)) return *transfer.stream_error;
  // The cap is reached in on_body or, when the announced length is already too large, by
  // CURLOPT_MAXFILESIZE_LARGE, possibly before a single body byte is stored. Either way a status
  // that has arrived makes it a usable reply: a 200 with too long a body comes back with
  // body_too_large set, not as an error.
  const bool capped = transfer.too_large || code == CURLE_FILESIZE_EXCEEDED;
  if (code != CURLE_OK && !(capped && status != 0)) {
    return transfer_error(code, detail, endpoint_);
  }
  HttpReply reply;
  reply.status = static_cast<int>(status);
  reply.body = std::move(transfer.body);
  reply.body_too_large = capped;
  reply.location = std::move(transfer.location);
  reply.headers = std::move(transfer.headers);
  return reply;
}

// The views point to string literals and stay valid for the whole run. A code that is not listed,
// such as 306, gives an empty view whose data() is null.
std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace orv::cloud
