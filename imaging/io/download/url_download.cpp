#include "imaging/io/download/url_download.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

#include "imaging/io/download/curl_library.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/image_io.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "platform/sysutils.h"

bool IESplitUrl(const std::string& url, TIEUrlParts& parts) {
  parts = TIEUrlParts{};
  std::string rest;
  for (const auto& [prefix, scheme, port] : {std::tuple{"http://", "http", 80}, std::tuple{"https://", "https", 443},
                                             std::tuple{"ftp://", "ftp", 21}}) {
    if (StartsText(prefix, url)) {
      parts.Scheme = scheme;
      parts.Port = port;
      rest = url.substr(std::string_view(prefix).size());
      break;
    }
  }
  if (parts.Scheme.empty()) return false;
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string host = rest.substr(0, slash);
  parts.Path = rest.substr(slash);
  if (const size_t at = host.find('@'); at != std::string::npos) {
    const std::string userInfo = host.substr(0, at);
    const size_t colon = userInfo.find(':');
    if (colon == std::string::npos) return false;
    parts.User = userInfo.substr(0, colon);
    parts.Password = userInfo.substr(colon + 1);
    host = host.substr(at + 1);
  }
  if (const size_t colon = host.find(':'); colon != std::string::npos) {
    const int32_t port = StrToIntDef(host.substr(colon + 1), 80);
    parts.Port = port > 0 && port <= 65535 ? port : 80;
    host.resize(colon);
  }
  parts.Host = host;
  return true;
}

namespace {

struct Transfer {
  const TIECurlCalls* Calls = nullptr;
  CURL* Curl = nullptr;
  TMemoryStream* Stream = nullptr;
  std::atomic<bool>* AbortFlag = nullptr;
  const TIEProgressEvent* OnProgress = nullptr;
  TObject* Sender = nullptr;
  int64_t Received = 0;
  int64_t MaxBytes = 0;
  bool Stopped = false;   // by the abort flag
  bool Failed = false;    // the bytes could not be kept
  bool TooLarge = false;  // past the byte limit
  // The handler freed the component: raised again once out of the library.
  std::optional<TComponentGone> Gone;
};

size_t writeBlock(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.Gone) return 0;
  if (t.AbortFlag && *t.AbortFlag) {
    t.Stopped = true;
    return 0;
  }
  const size_t n = size * count;
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(t.MaxBytes - t.Received)) {
    t.TooLarge = true;
    return 0;
  }
  // Nothing may be thrown through the library's C frames.
  try {
    t.Stream->WriteBuffer(data, static_cast<int64_t>(n));
    t.Received += static_cast<int64_t>(n);
    curl_off_t total = -1;
    if (*t.OnProgress && t.Calls->EasyGetinfo(t.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK &&
        total > 0)
      (*t.OnProgress)(t.Sender, TryTruncToInt32(static_cast<long double>(t.Stream->Size()) * 100 / total).value_or(0));
  } catch (const TComponentGone& gone) {
    // The flag and the event were the component's: nothing reads them again.
    t.Gone = gone;
    t.AbortFlag = nullptr;
    t.OnProgress = nullptr;
    return 0;
  } catch (...) {
    t.Failed = true;
    return 0;
  }
  return n;
}

// Also polled while no bytes arrive, so a stalled transfer can be stopped.
int pollAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.Gone) return 1;
  if (t.AbortFlag && *t.AbortFlag) {
    t.Stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool DownloadUrl(const std::string& url, TMemoryStream& stream, const std::string& proxyAddress,
                 std::string& contentType, std::atomic<bool>* abortFlag, const TIEProgressEvent& onProgress,
                 TObject* sender, const std::string& proxyPassword, const std::string& proxyUser,
                 const TIEDownloadLimits& limits, std::string* failure) {
  contentType.clear();
  TIEUrlParts parts;
  if (!IESplitUrl(url, parts)) return false;
  std::string reason;
  const TIECurlCalls* calls = IECurlLibrary(reason);
  if (!calls) return false;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(calls->EasyInit(), calls->EasyCleanup);
  if (!curl) return false;
  CURL* c = curl.get();

  // An ftp path is taken from the login folder, as curl reads the path of an
  // ftp address.
  const std::string address = parts.Scheme + "://" + parts.Host + ":" + std::to_string(parts.Port) + parts.Path;
  Transfer t;
  t.Calls = calls;
  t.Curl = c;
  t.Stream = &stream;
  t.AbortFlag = abortFlag;
  t.OnProgress = &onProgress;
  t.Sender = sender;
  t.MaxBytes = std::max<int64_t>(limits.MaxBytes, 0);
  calls->EasySetopt(c, CURLOPT_URL, address.c_str());
  calls->EasySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  calls->EasySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  calls->EasySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  calls->EasySetopt(c, CURLOPT_MAXREDIRS, 10L);
  calls->EasySetopt(c, CURLOPT_USERAGENT, "Mozilla/4.*");
  calls->EasySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  calls->EasySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  calls->EasySetopt(c, CURLOPT_FAILONERROR, 1L);
  calls->EasySetopt(c, CURLOPT_NOSIGNAL, 1L);
  calls->EasySetopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
  calls->EasySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  calls->EasySetopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  calls->EasySetopt(c, CURLOPT_TIMEOUT, static_cast<long>(std::max<int32_t>(limits.MaxSeconds, 1)));
  calls->EasySetopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.MaxBytes));
  calls->EasySetopt(c, CURLOPT_FTP_USE_EPSV, 1L);
  calls->EasySetopt(c, CURLOPT_TRANSFERTEXT, 0L);
  calls->EasySetopt(c, CURLOPT_WRITEFUNCTION, writeBlock);
  calls->EasySetopt(c, CURLOPT_WRITEDATA, &t);
  calls->EasySetopt(c, CURLOPT_XFERINFOFUNCTION, pollAbort);
  calls->EasySetopt(c, CURLOPT_XFERINFODATA, &t);
  calls->EasySetopt(c, CURLOPT_NOPROGRESS, 0L);
  if (!proxyAddress.empty()) {
    calls->EasySetopt(c, CURLOPT_PROXY, proxyAddress.c_str());
    calls->EasySetopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    calls->EasySetopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
  } else {
    // A direct connection: proxies named by the environment are not used.
    calls->EasySetopt(c, CURLOPT_PROXY, "");
    if (!parts.User.empty() || !parts.Password.empty()) {
      calls->EasySetopt(c, CURLOPT_USERNAME, parts.User.c_str());
      calls->EasySetopt(c, CURLOPT_PASSWORD, parts.Password.c_str());
    }
  }

  const CURLcode result = calls->EasyPerform(c);
  if (t.Gone) throw *t.Gone;
  if (parts.Scheme == "ftp") {
    const std::string ext = ExtractFileExt(parts.Path);
    contentType = ext.size() > 1 ? ext.substr(1, 10) : std::string();
  } else if (char* type = nullptr; calls->EasyGetinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    const std::string answer = type;
    if (const size_t slash = answer.find('/'); slash != std::string::npos) contentType = answer.substr(slash + 1);
  }
  // Past a limit nothing is kept: the bytes are no whole picture, and more
  // would have followed.
  if (t.TooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    if (failure) *failure = "Download: more than " + std::to_string(t.MaxBytes) + " bytes";
    return false;
  }
  if (result == CURLE_OPERATION_TIMEDOUT && !t.Stopped) {
    if (failure) *failure = "Download: not complete within " + std::to_string(limits.MaxSeconds) + " seconds";
    return false;
  }
  // A transfer the transport broke off (a cut connection, fewer bytes than
  // the answer announced, a read error) left a damaged picture, never one to
  // load; nothing received means the address, connection, certificate or
  // request was refused.
  if (!t.Failed && !t.Stopped && result != CURLE_OK && t.Received > 0) {
    if (failure)
      *failure = "Download: broken off after " + std::to_string(t.Received) + " bytes (transfer error " +
                 std::to_string(static_cast<int>(result)) + ")";
    return false;
  }
  return !t.Failed && (result == CURLE_OK || t.Stopped);
}

void TDudarEzIO::LoadFromUrl(const std::string& url) try {
  if (QueueLoadOnIOThread([this, url] { LoadFromUrl(url); })) return;
  TRunningCall call(*this);
  if (call.Gone()) return;
  // A flag left over from an earlier load must not stop this download.
  aborting_ = false;
  AbortReason.clear();
  // Without the transfer library nothing can be fetched; the download fails
  // as a refused one does, and the reason says why.
  if (std::string reason; !IECurlLibrary(reason)) {
    AbortReason = "Download: " + reason;
    aborting_ = true;
    FireFinishWork();
    return;
  }
  TMemoryStream stream;
  std::string contentType, failure;
  const bool fetched = DownloadUrl(url, stream, Utf16ToUtf8(ProxyAddress), contentType, &aborting_, ProgressHook, this,
                                   Utf16ToUtf8(ProxyPassword), Utf16ToUtf8(ProxyUser), TIEDownloadLimits{}, &failure);
  if (!failure.empty()) AbortReason = failure;
  // A cancelled download is not loaded; bytes of no known format are not a picture.
  bool loadable = fetched && !aborting_;
  if (loadable) {
    stream.SetPosition(0);
    const TIOFileType type = DetectStreamFormat(stream);
    loadable = type != ioftUnknown && FindFormatByType(type) != nullptr;
  }
  if (!loadable) {
    aborting_ = true;
    FireFinishWork();
    return;
  }
  stream.SetPosition(0);
  LoadFromStream(stream);
} catch (TComponentGone& gone) {
  if (gone.PassOn()) throw;
}
