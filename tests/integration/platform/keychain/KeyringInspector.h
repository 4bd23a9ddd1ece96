// A look at the test bed's keyring from outside the keychain layer, through libsecret
// directly: the items of the default collection as the Secret Service holds them, and
// locking that collection (gnome-keyring locks without a prompt).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelo::test {

struct KeyringItem {
    std::string path;
    std::string label;
    std::map<std::string, std::string> attributes;
};

// The items of the default collection that carry all of `attributes`. Fails the current test
// when the keyring cannot be read.
std::vector<KeyringItem> keyringItems(const std::map<std::string, std::string>& attributes);

void lockDefaultCollection();

} // namespace kelo::test
