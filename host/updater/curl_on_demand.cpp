// The libcurl functions the updater calls, loaded on first use: only the
// update check and the installer download need an HTTP client, and linking
// libcurl would load it with its TLS, LDAP, SSH and RTMP libraries at every
// start. Without libcurl each call fails the way libcurl reports a failure.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

void* library() {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL); });
    return handle;
}

template <class F>
F* function(const char* name) {
    void* handle = library();
    return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

#define QV_CURL_FUNCTION(name) static auto* real = function<decltype(::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    QV_CURL_FUNCTION(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    QV_CURL_FUNCTION(curl_easy_init);
    return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    QV_CURL_FUNCTION(curl_easy_cleanup);
    if (real)
        real(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
    QV_CURL_FUNCTION(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

// Each option takes one argument, of the type its number's range names.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    QV_CURL_FUNCTION(curl_easy_setopt);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = real(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = real(curl, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = real(curl, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = real(curl, option, va_arg(args, curl_off_t));
    else
        code = real(curl, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every item is read into the one pointer given.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    QV_CURL_FUNCTION(curl_easy_getinfo);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return real(curl, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    QV_CURL_FUNCTION(curl_easy_strerror);
    return real ? real(code) : "the HTTP client library (libcurl) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    QV_CURL_FUNCTION(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    QV_CURL_FUNCTION(curl_slist_free_all);
    if (real)
        real(list);
}

void curl_free(void* p) {
    QV_CURL_FUNCTION(curl_free);
    if (real)
        real(p);
}

CURLU* curl_url(void) {
    QV_CURL_FUNCTION(curl_url);
    return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    QV_CURL_FUNCTION(curl_url_cleanup);
    if (real)
        real(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    QV_CURL_FUNCTION(curl_url_set);
    return real ? real(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    QV_CURL_FUNCTION(curl_url_get);
    return real ? real(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
