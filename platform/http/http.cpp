/*
 * Runs HTTP/1.1 exchanges on one worker thread that owns a curl multi handle. Start puts a
 * Transfer on the mutex-guarded queued list and wakes the worker. Run moves it to waiting, and
 * StartWaiting hands it to Begin once its host and port have fewer than kSlotsPerEndpoint
 * transfers under way. Begin checks the request, builds the easy handle and adds it to active. The
 * header, body, progress and connect callbacks fill the Transfer as bytes arrive. FinishFromCurl,
 * CheckDeadlines or CancelAll then pass it to Finish, which frees its slot and parks it in
 * finished until Deliver calls its completion and lowers in_flight.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tw::http {

// A value outside the four enumerators falls through to "unknown".
const char* ToString(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kTimedOut:
      return "timed out";
    case Outcome::kCancelled:
      return "cancelled";
  }
  return "unknown";
}

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The worker's wait with no transfer: an hour (a wake-up from Start ends it at once).
constexpr int kIdlePollMs = 3600 * 1000;

void EnsureCurlGlobalInit() {
  // curl_global_init is not thread-safe before 7.84; a function-local static serialises it.
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

// ASCII-only case folding: only A..Z are lowered, so "Location:" matches "location:" and no locale
// setting changes the result.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Looks for CR, LF or NUL; the explicit length 3 keeps the NUL inside the set, where a plain C
// string literal would end.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Host names, IPv4 and IPv6 literals only: anything else could change what the URL means.
bool IsValidHost(std::string_view host) {
  // Allows 1 to 255 bytes of letters, digits, '.', '-', '_', ':' and brackets; '/', '@', '?', '#',
  // '%' and spaces are refused, so the host cannot carry a path, user part or query into the URL
  // built in Begin.
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

bool IsValidPath(std::string_view path) {
  // The path must begin with '/' and contain no control byte, space or DEL; bytes of 0x80 and
  // above pass, and PATH_AS_IS sends the path unchanged.
  if (path.empty() || path[0] != '/') return false;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

// OnHeader uses this set to tell a block that curl will leave behind while following Location from
// the final answer.
bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Holds everything one request needs from Start until its completion: the caller's request and
// callback, the Response being built, the curl handle and header list it owns (released by the
// destructor), and the timing state the worker checks. The callbacks reach it through the user
// pointer set in Begin, so it stays at one heap address while curl holds the handle.
struct Transfer {
  RequestId id = 0;
  Request request;
  std::function<void(Response)> done;
  Response response;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  bool in_multi = false;
  std::string endpoint_key;  // set while the transfer holds one of its endpoint's slots

  // State of the answer being parsed: a followed redirect or an interim 1xx answer starts
  // a new header block.
  int block_status = 0;
  std::string block_location;
  bool headers_complete = false;
  bool ended_after_headers = false;  // policy said kSkip
  bool ended_too_large = false;

  SteadyClock::time_point deadline;       // whole exchange
  SteadyClock::time_point last_activity;  // bytes moved or connection made
  // Set by OnConnected; until then only the overall deadline and curl's connect time-out apply,
  // not the stall limits.
  bool connected = false;
  // Body size given to curl and bytes sent so far as OnProgress reports them; IdleLimit compares
  // the two.
  curl_off_t upload_total = 0;
  curl_off_t uploaded = 0;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  // Example: a 500-byte body with 200 bytes sent uses send_timeout_ms, and once all 500 are out it
  // uses receive_timeout_ms. A request without a body has 0 of 0 and always uses the receive
  // limit.
  milliseconds IdleLimit() const {
    const bool sending = uploaded < upload_total;
    return milliseconds(sending ? request.send_timeout_ms : request.receive_timeout_ms);
  }
};

// Sees every header line of every answer in the exchange, including 1xx answers and followed
// redirects. Status and Location are gathered per block, and the blank line ending a block copies
// them into the Response, so the values left there are those of the last block.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  t->last_activity = SteadyClock::now();
  if (t->headers_complete) return length;  // trailers of a chunked body

  if (StartsWithNoCase(line, "HTTP/")) {
    // Status line: "HTTP/1.1 302 Found"; a new block forgets the previous one's Location.
    t->block_status = 0;
    t->block_location.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int code = 0;
      std::size_t i = space + 1;
      // Reads at most three digits after the first space: in "HTTP/1.1 302 Found" the space is at
      // index 8 and indices 9 to 11 give 302; a line with no digits there leaves status 0.
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < space + 4; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t->block_status = code;
    }
    return length;
  }

  if (line == "\r\n" || line == "\n") {
    const int status = t->block_status;
    t->response.status = status;
    t->response.location = t->block_location;
    if (status >= 100 && status < 200) return length;  // the real answer follows
    if (t->request.follow_redirects && IsFollowedRedirect(status) && !t->block_location.empty()) {
      return length;  // curl goes on to the next address
    }
    // From here the block is final: headers_complete makes the policy run at most once, makes
    // later lines (trailers) pass unread, and lets OnBody keep body bytes.
    t->headers_complete = true;
    if (t->request.body_policy && t->request.body_policy(status) == BodyPolicy::kSkip) {
      // A short count makes curl end the transfer now, before any body byte is read.
      t->ended_after_headers = true;
      return 0;
    }
    return length;
  }

  if (StartsWithNoCase(line, "location:")) {
    // "location:" is nine bytes, so the value begins right after the colon; blanks around it and
    // the line ending are trimmed, and the bytes are kept unparsed.
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    t->block_location.assign(value);
  }
  return length;
}

// Bytes that arrive before headers_complete belong to an interim or redirect answer and are
// accepted but dropped, so curl can move on to the next answer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->last_activity = SteadyClock::now();
  if (!t->headers_complete) return length;  // body of a redirect curl follows
  // After a kSkip, any byte curl still passes is refused, ending the transfer with a write error.
  if (t->ended_after_headers) return 0;
  // Exceeding max_body, not reaching it, stops the read: with the default 1048576, 1048000 kept
  // plus a 1000-byte chunk ends the transfer, while a body of exactly 1048576 is kept. Swapping
  // with an empty string releases the buffer as well as its contents.
  if (t->response.body.size() + length > t->request.max_body) {
    t->ended_too_large = true;
    t->response.body_too_large = true;
    std::string().swap(t->response.body);
    return 0;  // stop reading: nothing more of this body is wanted
  }
  t->response.body.append(data, length);
  return length;
}

// Only the upload count is used: each change counts as activity, so an upload that is slow but
// still moving does not hit the send stall limit. Returning 0 lets curl go on.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = SteadyClock::now();
  }
  return 0;
}

// curl calls this once a connection is ready, before the request goes out; from then on
// CheckDeadlines and PollTimeoutMs apply the stall limits measured from last_activity.
int OnConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_activity = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

}  // namespace

// mutex guards stopping, next_id and queued, which caller threads and the worker share; in_flight
// is atomic so InFlight can read it without the lock. The other containers are used only on the
// worker, CancelAll included.
struct Client::Impl {
  std::string user_agent;
  CURLM* multi = nullptr;
  std::thread worker;

  mutable std::mutex mutex;
  bool stopping = false;
  RequestId next_id = 0;
  std::deque<std::unique_ptr<Transfer>> queued;
  std::atomic<std::size_t> in_flight{0};

  // Worker-thread only.
  std::deque<std::unique_ptr<Transfer>> waiting;  // for a free slot of their endpoint
  // Counts transfers under way per "host|port" key; an entry is erased when its count drops to 0,
  // so a missing key means no slot is taken.
  std::unordered_map<std::string, int> busy_slots;
  // Keyed by easy handle so that curl's completion messages can be matched back to their Transfer.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  // Filled by Finish and emptied by Deliver near the end of each worker pass.
  std::vector<std::unique_ptr<Transfer>> finished;

  // A client of one service, not a crawler: a few transfers per server at a time are
  // plenty, and small servers give each open connection a worker of their own.
  static constexpr int kSlotsPerEndpoint = 8;
  static std::string KeyOf(const Endpoint& e) { return e.host + "|" + std::to_string(e.port); }
  bool StartWaiting();

  void Run();
  void Begin(std::unique_ptr<Transfer> t);
  void Finish(std::unique_ptr<Transfer> t, Outcome outcome, std::string reason);
  void FinishFromCurl(CURL* easy, CURLcode code);
  void CheckDeadlines();
  int PollTimeoutMs() const;
  void Deliver();
  void CancelAll();
};

// Each check that fails before curl_multi_add_handle goes through fail, which moves t into Finish;
// t is empty afterwards, so every such path returns at once. Such a transfer holds no slot,
// because endpoint_key is set only after the handle was added.
void Client::Impl::Begin(std::unique_ptr<Transfer> t) {
  Request& r = t->request;
  auto fail = [&](const char* why) { Finish(std::move(t), Outcome::kFailed, why); };
  if (!IsValidHost(r.endpoint.host)) return fail("invalid host");
  if (r.endpoint.port == 0) return fail("invalid port");
  if (!IsValidPath(r.path)) return fail("invalid path");
  bool caller_content_type = false;
  for (const auto& h : r.headers) {
    if (HasLineBreak(h)) return fail("invalid header");
    if (StartsWithNoCase(h, "content-type:")) caller_content_type = true;
  }
  if (r.method.empty() || HasLineBreak(r.method)) return fail("invalid method");

  t->easy = curl_easy_init();
  if (t->easy == nullptr) return fail("out of memory");
  CURL* e = t->easy;

  std::string host = r.endpoint.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = "http://" + host + ":" + std::to_string(r.endpoint.port) + r.path;

  for (const auto& h : r.headers) {
    // curl reads "Name:" as "drop this header"; "Name;" is its spelling of an empty value.
    const auto colon = h.find(':');
    // "X-Empty:" or "X-Empty:   " becomes "X-Empty;", which curl sends as an empty X-Empty header,
    // while "X-Name: v" passes as it is.
    if (colon != std::string::npos && h.find_first_not_of(" \t", colon + 1) == std::string::npos) {
      t->header_list = curl_slist_append(t->header_list, (h.substr(0, colon) + ";").c_str());
    } else {
      t->header_list = curl_slist_append(t->header_list, h.c_str());
    }
  }
  // Nothing the caller did not ask for: no automatic form type, no 100-continue round trip
  // (RFC 9110 §10.1.1 lets a client send the body at once), no Accept.
  if (!caller_content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  t->header_list = curl_slist_append(t->header_list, "Accept:");

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  // Keeps curl from using signals, as it must not when it runs on a thread other than the main
  // one.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Only http is allowed, both for the first request and for any redirect target.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps "/../" and "/./" in the path as sent instead of letting curl squash them.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  if (r.fresh_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }

  // Each time-out is raised to at least 1 ms and written back into the request, so IdleLimit later
  // sees the same values. With the four defaults of 10000, curl gets 20000 ms to connect, the
  // worker's deadline is 40000 ms away and curl's own limit is 41000 ms.
  const long resolve = std::max(1L, r.resolve_timeout_ms);
  const long connect = std::max(1L, r.connect_timeout_ms);
  const long send = std::max(1L, r.send_timeout_ms);
  const long receive = std::max(1L, r.receive_timeout_ms);
  r.resolve_timeout_ms = resolve;
  r.connect_timeout_ms = connect;
  r.send_timeout_ms = send;
  r.receive_timeout_ms = receive;
  const long overall = resolve + connect + send + receive;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, resolve + connect);
  // Backstop only: the worker enforces send/receive stalls and the overall deadline itself.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, overall + 1000L);

  const bool has_body = r.body.has_value();
  std::string method = r.method;
  // A body turns GET into POST; any other verb is kept and sent through CUSTOMREQUEST together
  // with the POST settings below.
  if (has_body && method == "GET") method = "POST";
  if (has_body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    // upload_total makes IdleLimit use the send limit until OnProgress reports all of it sent.
    t->upload_total = static_cast<curl_off_t>(r.body->size());
  }
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" && method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());  // copied by curl
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());

  const auto now = SteadyClock::now();
  // The deadline counts from here, when the transfer leaves waiting, not from when Start queued
  // it.
  t->deadline = now + milliseconds(overall);
  t->last_activity = now;

  if (curl_multi_add_handle(multi, e) != CURLM_OK) return fail("cannot start transfer");
  t->in_multi = true;
  // The slot is taken only after curl accepted the handle, so Finish releases exactly what was
  // taken.
  t->endpoint_key = KeyOf(r.endpoint);
  ++busy_slots[t->endpoint_key];
  active.emplace(e, std::move(t));
}

// Every ended transfer passes through here once. It detaches the easy handle from the multi handle
// before the Transfer can be destroyed, frees the endpoint slot, and empties the body for every
// outcome except kOk.
void Client::Impl::Finish(std::unique_ptr<Transfer> t, Outcome outcome, std::string reason) {
  if (t->in_multi) {
    curl_multi_remove_handle(multi, t->easy);
    t->in_multi = false;
  }
  if (!t->endpoint_key.empty()) {
    auto slot = busy_slots.find(t->endpoint_key);
    if (slot != busy_slots.end() && --slot->second <= 0) busy_slots.erase(slot);
    t->endpoint_key.clear();
  }
  t->response.outcome = outcome;
  t->response.reason = std::move(reason);
  if (outcome != Outcome::kOk) {
    t->response.body.clear();
  }
  finished.push_back(std::move(t));
}

// Maps curl's result to an Outcome. The write errors that OnHeader (kSkip) and OnBody (too large)
// cause on purpose count as kOk, since the status and headers did arrive. A handle not found in
// active is ignored.
void Client::Impl::FinishFromCurl(CURL* easy, CURLcode code) {
  auto it = active.find(easy);
  if (it == active.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  active.erase(it);

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // curl's final response code replaces the one parsed from the headers when it is not 0.
    if (status != 0) t->response.status = static_cast<int>(status);
    return Finish(std::move(t), Outcome::kOk, "ok");
  }
  if (code == CURLE_WRITE_ERROR && t->ended_after_headers) {
    t->response.body_skipped = true;
    return Finish(std::move(t), Outcome::kOk, "body not read");
  }
  if (code == CURLE_WRITE_ERROR && t->ended_too_large) {
    return Finish(std::move(t), Outcome::kOk, "body too large");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return Finish(std::move(t), Outcome::kTimedOut, "timeout");
  if (code == CURLE_COULDNT_CONNECT) {
    long os_error = 0;
    // The OS error tells a refused connection (ECONNREFUSED) apart from other connect failures.
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
    return Finish(std::move(t), Outcome::kFailed,
                  os_error == ECONNREFUSED ? "connection refused" : "cannot connect");
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    return Finish(std::move(t), Outcome::kFailed, "host name not resolved");
  }
  Finish(std::move(t), Outcome::kFailed, curl_easy_strerror(code));
}

// Starts waiting transfers whose endpoint has a free slot, in the order they were queued.
// Returns whether any started.
bool Client::Impl::StartWaiting() {
  bool started = false;
  std::deque<std::unique_ptr<Transfer>> still_waiting;
  while (!waiting.empty()) {
    std::unique_ptr<Transfer> t = std::move(waiting.front());
    waiting.pop_front();
    // A missing key means nothing is under way for that endpoint. At kSlotsPerEndpoint the
    // transfer keeps its place, behind those of the same endpoint queued earlier.
    auto slot = busy_slots.find(KeyOf(t->request.endpoint));
    if (slot != busy_slots.end() && slot->second >= kSlotsPerEndpoint) {
      still_waiting.push_back(std::move(t));
      continue;
    }
    Begin(std::move(t));
    // This counts as started even when Begin rejected the request, because that also left a
    // completion in finished for Run to deliver.
    started = true;
  }
  waiting.swap(still_waiting);
  return started;
}

// Works in two passes: expired handles are collected first because erasing from active would break
// the loop over it. Example: with a receive limit of 10000 ms, a connected transfer whose last
// byte came 10 s ago ends as kTimedOut even if its overall deadline is still ahead.
void Client::Impl::CheckDeadlines() {
  const auto now = SteadyClock::now();
  std::vector<CURL*> expired;
  for (auto& [easy, t] : active) {
    const bool overall = now >= t->deadline;
    const bool stalled = t->connected && now - t->last_activity >= t->IdleLimit();
    if (overall || stalled) expired.push_back(easy);
  }
  for (CURL* easy : expired) {
    auto it = active.find(easy);
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    Finish(std::move(t), Outcome::kTimedOut, "timeout");
  }
}

int Client::Impl::PollTimeoutMs() const {
  // Nothing under way: sleep until Start or the destructor wakes the worker (curl still
  // shortens the wait for timers of its own), rather than waking every second for nothing.
  if (active.empty() && waiting.empty()) return kIdlePollMs;
  const auto now = SteadyClock::now();
  // Otherwise the worker wakes at least once a second, or earlier for the nearest deadline or
  // stall limit.
  auto next = now + milliseconds(1000);
  for (const auto& [easy, t] : active) {
    next = std::min(next, t->deadline);
    if (t->connected) next = std::min(next, t->last_activity + t->IdleLimit());
  }
  const auto wait = std::chrono::duration_cast<milliseconds>(next - now).count();
  // duration_cast truncates, so 1 ms is added to wake at or after the limit: 250.7 ms gives 250 +
  // 1 = 251. A limit already past gives a negative wait, which is clamped to 0.
  return static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
}

void Client::Impl::Deliver() {
  // Completions run after curl returned, never from inside one of its callbacks.
  std::vector<std::unique_ptr<Transfer>> batch;
  batch.swap(finished);
  // The completion and response are moved out, and the Transfer with its easy handle is destroyed
  // before the callback runs; in_flight drops only after the callback returns.
  for (auto& t : batch) {
    auto done = std::move(t->done);
    Response response = std::move(t->response);
    t.reset();
    done(std::move(response));
    in_flight.fetch_sub(1);
  }
}

// Runs on the worker after Run's loop ended. Transfers still in queued never got a handle or a
// slot, so Finish only sets their outcome, while active ones are first removed from the multi
// handle. Every one gets kCancelled, and Deliver then calls all the completions.
void Client::Impl::CancelAll() {
  std::deque<std::unique_ptr<Transfer>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex);
    pending.swap(queued);
  }
  for (auto& t : pending) Finish(std::move(t), Outcome::kCancelled, "shut down");
  for (auto& t : waiting) Finish(std::move(t), Outcome::kCancelled, "shut down");
  waiting.clear();
  while (!active.empty()) {
    auto it = active.begin();
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    Finish(std::move(t), Outcome::kCancelled, "shut down");
  }
  Deliver();
}

// Each pass takes what Start queued, starts what fits, lets curl move data, collects the transfers
// curl ended, ends expired ones, then calls completions. stopping is checked at the top and again
// before sleeping, so the destructor's request is seen even if its wake-up came during the pass.
void Client::Impl::Run() {
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> incoming;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
      incoming.swap(queued);
    }
    for (auto& t : incoming) waiting.push_back(std::move(t));
    StartWaiting();

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) FinishFromCurl(msg->easy_handle, msg->data.result);
    }
    CheckDeadlines();
    Deliver();

    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) break;
      // New requests came in during the pass, so the loop goes round again instead of polling.
      if (!queued.empty()) continue;
    }
    // A slot freed in this pass may let a waiting transfer start; going round lets
    // curl_multi_perform drive it at once.
    if (!waiting.empty() && StartWaiting()) continue;
    // Sleeps until socket activity, a curl timer, curl_multi_wakeup from Start or the destructor,
    // or the computed limit.
    curl_multi_poll(multi, nullptr, 0, PollTimeoutMs(), nullptr);
  }
  CancelAll();
}

Client::Client(std::string user_agent) : impl_(std::make_unique<Impl>()) {
  EnsureCurlGlobalInit();
  impl_->user_agent = std::move(user_agent);
  impl_->multi = curl_multi_init();
  if (impl_->multi != nullptr) {
  }
  // Without a multi handle Start() refuses every request, so no worker is needed.
  if (impl_->multi != nullptr) {
    // The worker holds a raw pointer to Impl; the destructor joins the worker before impl_ is
    // destroyed.
    impl_->worker = std::thread([impl = impl_.get()] { impl->Run(); });
  }
}

// stopping is set under the mutex, so Start refuses new requests from then on. Without a multi
// handle there is no worker to join. The multi handle is cleaned up only after the join, since the
// worker uses it until CancelAll returns.
Client::~Client() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  if (impl_->multi == nullptr) return;
  curl_multi_wakeup(impl_->multi);
  if (impl_->worker.joinable()) impl_->worker.join();
  curl_multi_cleanup(impl_->multi);
}

RequestId Client::Start(Request request, std::function<void(Response)> done) {
  // An empty done is refused before any lock is taken. Ids come from ++next_id, so the first is 1
  // and 0 stays free to mean refused. in_flight rises in the same locked step that queues the
  // transfer, and the wake-up comes after the lock is released.
  if (!done) return 0;
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  RequestId id = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping || impl_->multi == nullptr) return 0;
    id = ++impl_->next_id;
    t->id = id;
    impl_->queued.push_back(std::move(t));
    impl_->in_flight.fetch_add(1);
  }
  curl_multi_wakeup(impl_->multi);
  return id;
}

std::size_t Client::InFlight() const { return impl_->in_flight.load(); }

const std::string& Client::UserAgent() const { return impl_->user_agent; }

}  // namespace tw::http
