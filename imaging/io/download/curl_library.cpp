/*
 * Binds the transfer library at run time through dlopen and dlsym, so the program starts without
 * it. IECurlLibrary does this once for the process and keeps the outcome, a filled call table or
 * the failure text, in function statics that later callers share.
 */
#include "imaging/io/download/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

template <typename F>
bool resolve(void* handle, const char* name, F& call, std::string& reason, const char* library) {
  call = reinterpret_cast<F>(::dlsym(handle, name));
  if (!call) reason = std::string("the transfer library could not be loaded: ") + library + " has no " + name;
  return call != nullptr;
}

}  // namespace

bool IEOpenCurlLibrary(const char* library, TIECurlCalls& calls, std::string& reason) {
  calls = TIECurlCalls{};
  // RTLD_NOW makes missing dependencies fail here, with a reason, rather than at a later call.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    reason = std::string("the transfer library could not be loaded: ") + (why ? why : library);
    return false;
  }
  // Filled aside and copied only when complete, so the caller gets all the calls or none.
  TIECurlCalls found;
  if (resolve(handle, "curl_global_init", found.GlobalInit, reason, library) &&
      resolve(handle, "curl_easy_init", found.EasyInit, reason, library) &&
      resolve(handle, "curl_easy_cleanup", found.EasyCleanup, reason, library) &&
      resolve(handle, "curl_easy_setopt", found.EasySetopt, reason, library) &&
      resolve(handle, "curl_easy_perform", found.EasyPerform, reason, library) &&
      resolve(handle, "curl_easy_getinfo", found.EasyGetinfo, reason, library)) {
    calls = found;
    return true;
  }
  ::dlclose(handle);
  return false;
}

const TIECurlCalls* IECurlLibrary(std::string& reason) {
  static TIECurlCalls calls;
  static std::string failure;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    loaded = IEOpenCurlLibrary("libcurl.so.4", calls, failure);
    if (loaded) calls.GlobalInit(CURL_GLOBAL_DEFAULT);
  });
  if (!loaded) {
    // The stored failure is repeated to each later caller.
    reason = failure;
    return nullptr;
  }
  return &calls;
}
