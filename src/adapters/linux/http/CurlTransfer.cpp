/*
 * Sets up a curl easy handle for one request and turns curl's callbacks into a response and body
 * pieces for the receiver. make() checks the method and fields, then the constructor sets the
 * options and hands curl pointers to this object, its body and its header list, which must stay
 * put until the destructor. onHeader() gathers fields block by block, and onBody() announces the
 * response before the first piece. All three callbacks refresh lastActivity_, from which
 * idleDeadline() is derived. After the transfer, the accessors read the outcome from the same
 * handle.
 */
#include "adapters/linux/http/CurlTransfer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/linux/http/CurlErrors.h"
#include "adapters/linux/http/CurlRedirectRule.h"
#include "foundation/Fatal.h"
#include "platform/HttpHeaderName.h"

namespace norv {
namespace {

constexpr long largeReceiveBufferBytes = 512 * 1024;
// Sixteen redirects are followed; a seventeenth fails the transfer.
constexpr long redirectLimit = 16;

// The certificate authorities to trust in place of the system's, when the environment names a
// file of them with the variable curl's own tool reads; read once, before any transfer.
const char* caBundleFromEnvironment() {
    // A function's static is initialised once, even with several threads, and lives as long as the
    // process, so the returned pointer stays valid. An empty variable counts as unset.
    static const std::optional<std::string> bundle = []() -> std::optional<std::string> {
        const char* named = std::getenv("CURL_CA_BUNDLE");
        if (named == nullptr || *named == '\0') return std::nullopt;
        return std::string(named);
    }();
    return bundle ? bundle->c_str() : nullptr;
}

// The fields that frame the message or pick its target are the transport's alone: a caller's
// value would let the body be read as a second request on a reused connection.
constexpr std::array<std::string_view, 9> reservedFieldNames = {
    "Content-Length", "Transfer-Encoding", "Connection", "Host",  "Expect",
    "Upgrade",        "TE",                "Keep-Alive", "Trailer"};

// Spelled out in ASCII ranges, so the result does not depend on the locale.
bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    // all_of is true for empty text, hence the separate test.
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool isFieldValue(std::string_view text) {
    // A line break would end the field and start another one. The explicit length keeps the zero
    // byte in the search set, where a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isReserved(std::string_view name) {
    return std::any_of(reservedFieldNames.begin(), reservedFieldNames.end(),
                       [&](std::string_view reserved) { return HttpHeaderName::equal(name, reserved); });
}

// Rounds up and never gives 0, which curl takes as its default or as no limit. 0.0004 s becomes 1
// and 1.5 s becomes 1500; 30 days, 2592000000 ms, is cut to 2147483647, the largest signed 32-bit
// value.
long milliseconds(Seconds interval) {
    double count = std::ceil(interval.count() * 1000.0);
    return static_cast<long>(std::clamp(count, 1.0, 2147483647.0));
}

// The result is a view into the same text, so it lives no longer than that text does.
std::string_view trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Everything is checked before a handle exists, since curl would write method and field text into
// the request as it stands.
Expected<std::unique_ptr<CurlTransfer>, PlatformError> CurlTransfer::make(const HttpRequest& request,
                                                                          Options options, Receiver& receiver) {
    if (!isToken(request.httpMethod)) return unexpected(CurlErrors::malformedRequest());
    for (const auto& [name, value] : request.allHTTPHeaderFields) {
        if (!isToken(name) || !isFieldValue(value)) return unexpected(CurlErrors::malformedRequest());
    }
    // make_unique cannot reach the private constructor.
    return std::unique_ptr<CurlTransfer>(new CurlTransfer(request, options, receiver));
}

// The idle clock starts here, so time spent connecting counts towards it.
CurlTransfer::CurlTransfer(const HttpRequest& request, Options options, Receiver& receiver)
    : easy_(curl_easy_init()), requestUrl_(request.url), requestTimeout_(options.requestTimeout),
      receiver_(receiver), lastActivity_(std::chrono::steady_clock::now()) {
    if (easy_ == nullptr) fatalError("curl could not make an easy handle");

    // curl copies string options such as this one, so the temporary may go at once. The body and
    // the header list further down are not copied.
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.absoluteString().c_str());
    // Only the web's schemes: a URL from a page must never reach a local file or another service.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, redirectLimit);
    // Keeps curl from using signals for its time-outs, which would be unsound on a worker thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // The proxy the desktop's setting chose, and no other: the empty text keeps curl from reading
    // the proxy variables, and an empty exclusion list from going around the proxy for a host the
    // variables exclude. The setting has had both its say already.
    curl_easy_setopt(easy_, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
    if (const char* caBundle = caBundleFromEnvironment()) curl_easy_setopt(easy_, CURLOPT_CAINFO, caBundle);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    // The request time-out serves twice: here it limits connecting, and through idleDeadline() it
    // limits silence afterwards. The resource time-out bounds the whole transfer, redirects
    // included.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.requestTimeout));
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, milliseconds(options.resourceTimeout));
    if (options.largeReceiveBuffer) curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, largeReceiveBufferBytes);

    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    // curl leaves the progress callback off by default. Without it, bytes sent would not refresh
    // lastActivity_ and a long upload would look idle.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

    for (const auto& [name, value] : request.allHTTPHeaderFields) {
        // A reserved field is dropped quietly; the request still goes out.
        if (isReserved(name)) continue;
        // curl sends "Name;" as a field with an empty value, and drops "Name:".
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append copies the text, so `line` may end with the loop step.
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // A body goes out at once, without waiting for a 100 Continue.
    headerList_ = curl_slist_append(headerList_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

    const std::string& method = request.httpMethod;
    // curl keeps only a pointer to the body, so the transfer holds its own copy for as long as the
    // handle lives.
    if (request.httpBody) body_ = *request.httpBody;
    if (method == "GET" && !request.httpBody) {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // With a custom method name instead, curl would wait for a body that a HEAD response does
        // not have.
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
        // POST is left to curl's own handling, as a custom method name would be sent again after a
        // redirect where curl would switch to GET. A GET with a body also comes through here and
        // keeps its name.
        if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || request.httpBody) {
            // The explicit size lets the body contain zero bytes, and a POST without a body
            // announces a length of 0.
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.empty() ? "" : reinterpret_cast<const char*>(body_.data()));
        }
    }
}

CurlTransfer::~CurlTransfer() {
    // The handle goes first because it still points at the header list; body_ is destroyed after
    // both.
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
}

// Moves on with each sign of activity: with a time-out of 60 s and the last byte at second 100,
// the deadline is second 160.
CurlTransfer::TimePoint CurlTransfer::idleDeadline() const {
    return lastActivity_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(requestTimeout_);
}

std::optional<HttpResponse> CurlTransfer::finalResponse() const {
    if (!completeFields_) return std::nullopt;
    return responseNow();
}

long CurlTransfer::osErrno() const {
    long value = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &value);
    return value;
}

std::string CurlTransfer::effectiveUrl() const {
    char* effective = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    // The text belongs to the handle, so it is copied out.
    return effective != nullptr ? std::string(effective) : std::string();
}

bool CurlTransfer::proxyRefusedTunnel() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &status);
    // 0 means that no proxy answered a CONNECT. A 407 counts as refused, a 200 does not.
    return status != 0 && (status < 200 || status >= 300);
}

// curl knows the status from the first line of the response, so this can be asked while the fields
// are still arriving.
bool CurlTransfer::isRedirect() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status >= 300 && status < 400;
}

HttpResponse CurlTransfer::responseNow() const {
    // The request's URL stands in when curl's effective one cannot be parsed, and -1 marks an
    // unknown length.
    HttpResponse response{requestUrl_, 0, completeFields_.value_or(Fields{}), -1};
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = static_cast<int>(status);
    if (auto url = Url::parse(effectiveUrl())) response.url = std::move(*url);
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.expectedContentLength = length;
    return response;
}

// curl calls this once per line, line ending included and without a closing zero byte. Any return
// value other than the full count fails the transfer.
std::size_t CurlTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    std::size_t total = size * count;
    transfer.lastActivity_ = std::chrono::steady_clock::now();
    if (transfer.bodyStarted_) return total;  // trailer fields are not part of the response
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
        // Each response (an interim one, a redirect, the final one) starts its fields afresh.
        transfer.fieldsInProgress_.clear();
    } else if (trimmed(line).empty()) {
        // The empty line closes a block. A later block replaces this one, so after a redirect the
        // final response's fields remain.
        transfer.completeFields_ = transfer.fieldsInProgress_;
    } else if ((line.front() == ' ' || line.front() == '\t') && !transfer.fieldsInProgress_.empty()) {
        // A line that starts with a space or tab continues the previous value: "a" followed by "
        // b" becomes "a b".
        auto& value = transfer.fieldsInProgress_.back().second;
        value += ' ';
        value += trimmed(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splitting at the first colon keeps those in the value, as in a Location with a scheme
        // and port. A line without a colon is ignored.
        std::string_view name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        // Judged against the URL of the current hop, not the first one. A Location on a response
        // that is not a redirect, such as a 201, is kept as an ordinary field.
        if (HttpHeaderName::equal(name, "Location") && transfer.isRedirect() &&
            !CurlRedirectRule::allows(transfer.effectiveUrl(), value)) {
            // Stopped before curl follows it: a short count fails the transfer.
            transfer.refusal_ = CurlErrors::insecureRedirect();
            return 0;
        }
        transfer.fieldsInProgress_.emplace_back(std::string(name), std::string(value));
    }
    return total;
}

std::size_t CurlTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    std::size_t total = size * count;
    transfer.lastActivity_ = std::chrono::steady_clock::now();
    // curl does not pass on the bodies of redirects it follows, so the first piece belongs to the
    // final response.
    if (!transfer.bodyStarted_) {
        transfer.bodyStarted_ = true;
        if (!transfer.completeFields_) transfer.completeFields_ = transfer.fieldsInProgress_;
        transfer.receiver_.responseArrived(transfer.responseNow());
    }
    // curl may call with no bytes for an empty body; 0 is then the full count and means success.
    if (total == 0) return 0;
    return transfer.receiver_.receiveBody({data, total}) ? total : 0;
}

int CurlTransfer::onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    // curl calls this regularly even when nothing moves, so only changed counts are activity;
    // otherwise the idle deadline would never come. The test is for difference, not growth, since
    // the counts can start again after a redirect.
    if (downloaded != transfer.lastDownloaded_ || uploaded != transfer.lastUploaded_) {
        transfer.lastDownloaded_ = downloaded;
        transfer.lastUploaded_ = uploaded;
        transfer.lastActivity_ = std::chrono::steady_clock::now();
    }
    return 0;
}

}  // namespace norv
