/*
 * Ties curl's easy, multi and header-list handles to unique_ptr, so that each is freed by its own
 * curl function on reset or destruction; an empty pointer calls no deleter.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

namespace tunelark::platform {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

} // namespace tunelark::platform
