#include "platform/net/trusted_roots.hpp"

#include <dirent.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string_view>

#include "platform/base/scope_exit.hpp"

namespace net {
namespace {

// "%08lx.%d": eight lower-case hex digits, a dot and a decimal sequence number.
bool isHashName(std::string_view name) {
    if (name.size() < 10 || name[8] != '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 8) continue;
        const bool digit = c >= '0' && c <= '9';
        if (i < 8 ? !(digit || (c >= 'a' && c <= 'f')) : !digit) return false;
    }
    return true;
}

bool isSet(const char* variable) { return std::getenv(variable) != nullptr; }

}  // namespace

bool IsHashedCertDir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    base::ScopeExit closeDir([d] { ::closedir(d); });
    while (const dirent* entry = ::readdir(d)) {
        if (isHashName(entry->d_name)) return true;
    }
    return false;
}

bool LoadTrustedRoots(SSL_CTX* ctx, const std::string& systemDir) {
    if (!isSet(X509_get_default_cert_file_env()) && !isSet(X509_get_default_cert_dir_env()) &&
        IsHashedCertDir(systemDir))
        return SSL_CTX_load_verify_dir(ctx, systemDir.c_str()) == 1;
    return SSL_CTX_set_default_verify_paths(ctx) == 1;
}

}  // namespace net
