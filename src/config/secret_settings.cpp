#include "config/secret_settings.h"

#include <map>
#include <mutex>
#include <set>

namespace obx {
namespace {

struct SecretField {
    const char* name;
    std::string Settings::*field;
};
constexpr SecretField kSecretFields[] = {{"PROXYPass", &Settings::PROXYPass},
                                         {"SMTPPass", &Settings::SMTPPass}};

struct State {
    std::mutex mutex;
    SecretStore* store = nullptr;
    std::function<void(const std::string&)> notice;
    bool told = false;
    // What the store holds, as last read or written: a save that changes nothing asks nothing.
    std::map<std::string, std::string> known;
    // Passwords the store holds but could not give: never overwritten with the empty
    // value the record got instead.
    std::set<std::string> unread;
};

State& S() {
    static State s;
    return s;
}

// Called with the lock held; the notice itself runs after it is released.
std::function<void()> TellOnce(State& s) {
    if (s.told || !s.notice)
        return {};
    s.told = true;
    return [notice = s.notice] { notice(kSecretStoreSilent); };
}

}  // namespace

void SetSecretStore(SecretStore* store, std::function<void(const std::string&)> notice) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.store = store;
    s.notice = std::move(notice);
    s.told = false;
    s.known.clear();
    s.unread.clear();
}

void LoadSecrets(Settings& sets, const Registry& reg) {
    State& s = S();
    std::function<void()> tell;
    {
        std::lock_guard lock(s.mutex);
        for (const SecretField& f : kSecretFields) {
            const bool inStore = reg.ReadBool(kSecretsKey, f.name).value_or(false);
            // A password the file holds is the newer one (written while the store was away).
            if (!inStore || !(sets.*f.field).empty())
                continue;
            std::optional<std::string> v = s.store ? s.store->Read(f.name) : std::nullopt;
            if (v) {
                sets.*f.field = *v;
                s.known[f.name] = *v;
                s.unread.erase(f.name);
            } else {
                s.unread.insert(f.name);
                if (!tell)
                    tell = TellOnce(s);
            }
        }
    }
    if (tell)
        tell();
}

Settings SaveSecrets(const Settings& sets, Registry& reg) {
    State& s = S();
    Settings out = sets;
    std::function<void()> tell;
    {
        std::lock_guard lock(s.mutex);
        for (const SecretField& f : kSecretFields) {
            const std::string& value = sets.*f.field;
            if (value.empty() && s.unread.count(f.name)) {
                continue;  // still in the store, which did not answer: left where it is
            }
            const bool marked = reg.ReadBool(kSecretsKey, f.name).value_or(false);
            if (value.empty() && !marked) {
                continue;  // nothing to keep anywhere: the store is not even asked
            }
            bool stored = false;
            if (s.store) {
                auto known = s.known.find(f.name);
                stored = (known != s.known.end() && known->second == value && marked) ||
                         s.store->Write(f.name, value);
                if (stored) {
                    s.known[f.name] = value;
                    s.unread.erase(f.name);
                } else if (!tell && marked) {
                    // Told only when a store that kept them stops answering: with no
                    // store at all the settings file is simply where they live.
                    tell = TellOnce(s);
                }
            }
            if (stored) {
                (out.*f.field).clear();
                reg.WriteBool(kSecretsKey, f.name, true);
            } else if (marked) {
                reg.WriteBool(kSecretsKey, f.name, false);
            }
        }
    }
    if (tell)
        tell();
    return out;
}

}  // namespace obx
