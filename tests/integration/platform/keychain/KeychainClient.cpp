// keychain_client: the credential store and the keychain in a process of their own, for the
// tests that need a second process (a reference resolved elsewhere, the output of a store).
//
//   keychain_client store KEY        stores standard input as the value for KEY; prints nothing
//   keychain_client reference KEY    prints the item reference for KEY in hexadecimal
//   keychain_client resolve HEX      prints the value of the item the reference HEX names, in
//                                    hexadecimal; exits 1 when there is none
#include "keyring/Bytes.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "vpn/KeychainService.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace kelo;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: keychain_client store KEY | reference KEY | resolve HEX\n");
        return 2;
    }
    const std::string_view command = argv[1];
    const std::string argument = argv[2];
    const auto keychain = std::make_shared<platform::SecretServiceKeychain>();
    vpn::KeychainService store { keychain };
    if (command == "store") {
        const std::string value { std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>() };
        store.storeItem(argument, value);
        return 0;
    }
    if (command == "reference") {
        std::printf("%s\n", test::hexOf(store.itemReference(argument)).c_str());
        return 0;
    }
    if (command == "resolve") {
        const auto reference = test::bytesOfHex(argument);
        if (!reference)
            return 2;
        const auto value = keychain->copyValue(*reference);
        if (!value)
            return 1;
        std::printf("%s\n", test::hexOf(*value).c_str());
        return 0;
    }
    std::fprintf(stderr, "keychain_client: unknown command %s\n", argv[1]);
    return 2;
}
