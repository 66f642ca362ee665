#pragma once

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

}  // namespace obx
