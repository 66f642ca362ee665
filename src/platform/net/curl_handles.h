#pragma once

#include <atomic>
#include <memory>

#include <curl/curl.h>

namespace obx {

// Owners of libcurl's handles, so every path out of a transfer releases them.
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// A progress callback that ends the transfer once the std::atomic<bool> it is given is set.
inline int AbortWhenAsked(void* aborted, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(aborted)->load() ? 1 : 0;
}

}  // namespace obx
