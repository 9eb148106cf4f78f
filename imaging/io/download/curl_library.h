#pragma once
// The transfer library behind downloads is opened on the first download
// instead of at start: with its TLS, Kerberos and directory dependencies it
// costs every run megabytes of resident memory, and most runs never
// download. Its header still gives the types and constants.
#include <curl/curl.h>

#include <string>

// The library's calls the downloads use.
struct TIECurlCalls {
  decltype(&curl_global_init) GlobalInit = nullptr;
  decltype(&curl_easy_init) EasyInit = nullptr;
  decltype(&curl_easy_cleanup) EasyCleanup = nullptr;
  decltype(&curl_easy_setopt) EasySetopt = nullptr;
  decltype(&curl_easy_perform) EasyPerform = nullptr;
  decltype(&curl_easy_getinfo) EasyGetinfo = nullptr;
};

// Opens the shared library `library` and resolves the calls into `calls`.
// False, with a reason saying the transfer library could not be loaded,
// when it cannot be opened or lacks one of the calls; nothing stays open
// then. An opened library stays open for the life of the process.
bool IEOpenCurlLibrary(const char* library, TIECurlCalls& calls, std::string& reason);

// The system's transfer library, opened and initialised once per process,
// whichever thread asks first. Nullptr, with the reason, when it could not
// be loaded; it is not tried again.
const TIECurlCalls* IECurlLibrary(std::string& reason);
