#pragma once
// Pictures at internet addresses: http, https and ftp downloads into memory.
// Certificates of https servers are verified; a server whose certificate
// does not verify is refused.
#include <atomic>
#include <cstdint>
#include <string>

#include "imaging/core/defs.h"
#include "platform/byte_reader.h"
#include "platform/classes.h"

// Bounds of one download: no more bytes than one picture at the pixel limit
// may take in memory, and no longer than this in all (a server sending a
// byte now and then would otherwise be waited on for ever).
struct TIEDownloadLimits {
  int64_t MaxBytes = kIEMaxPixels * 4;
  int32_t MaxSeconds = 300;
};

struct TIEUrlParts {
  std::string Scheme;  // "http", "https" or "ftp", lower case
  std::string Host;
  int32_t Port = 0;
  std::string Path;  // from the "/" after the host on
  std::string User, Password;
};

// Splits an address into its parts. False for another scheme, an address
// without a "/" after the host, or user details without a password.
bool IESplitUrl(const std::string& url, TIEUrlParts& parts);

// Appends the bytes at `url` to `stream`. With a proxy address the transfer
// goes through it with the proxy's user and password, and the address's own
// are not used. contentType: the part after the "/" of the server's content
// type (ftp: up to 10 characters of the path's extension). Progress is
// reported when the server gives the length. False when nothing could be
// fetched (a refused address, connection, certificate or request); a
// transfer broken off, or stopped by *abortFlag, keeps the bytes read and
// answers true. A transfer past either limit is false, with the reason in
// *failure.
bool DownloadUrl(const std::string& url, TMemoryStream& stream, const std::string& proxyAddress,
                 std::string& contentType, std::atomic<bool>* abortFlag, const TIEProgressEvent& onProgress,
                 TObject* sender, const std::string& proxyPassword, const std::string& proxyUser,
                 const TIEDownloadLimits& limits = {}, std::string* failure = nullptr);
