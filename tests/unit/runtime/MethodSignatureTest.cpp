/*
 * Checks how an exported method's signature text is taken apart: parse() yields the method name,
 * the parameter names and the types a script has to supply, or an error, while derivedScriptName()
 * cuts the short name out of the same text.
 */
#include "runtime/MethodSignature.h"

#include <gtest/gtest.h>

using namespace kelo::runtime;

TEST(MethodSignature, ReadsNamesAndParameterTypes)
{
    auto signature = MethodSignature::parse(
        "connect:(Text)address username:(Text)username password:(Text)password "
        "findEventsWithResolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject");
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->methodName, "connect:username:password:findEventsWithResolver:rejecter:");
    EXPECT_TRUE(signature->isPromiseMethod());
    // The closing resolve and reject pair is not for the script to pass: five parameter names, but
    // three script parameters.
    EXPECT_EQ(signature->scriptParameters(), (std::vector { ParameterType::Text, ParameterType::Text, ParameterType::Text }));
    EXPECT_EQ(signature->parameterNames, (std::vector<std::string> { "address", "username", "password", "resolve", "reject" }));
}

TEST(MethodSignature, RefusesWhatItCannotCall)
{
    // In order: no text, a parameter without a type, an unsupported type, a promise parameter
    // ahead of a text, the pair reversed, a missing parameter name and a missing method name.
    const char* bad[] = {
        "",
        "getPing:address",
        "getPing:(Number)address rejecter:(PromiseReject)reject",
        "get:(PromiseResolve)resolve other:(Text)text rejecter:(PromiseReject)reject",
        "get:(PromiseReject)reject resolver:(PromiseResolve)resolve",
        "get:(Text)",
        ":(Text)text",
    };
    for (const char* text : bad)
        EXPECT_FALSE(MethodSignature::parse(text)) << '"' << text << '"';
    EXPECT_FALSE(MethodSignature::parse("get:(Text)text")->isPromiseMethod());
}

TEST(MethodSignature, ScriptNameIsTheNameUpToTheFirstColonTrimmed)
{
    const std::pair<const char*, const char*> cases[] = {
        { "getDeviceID:(PromiseResolve)resolve rejecter:(PromiseReject)reject", "getDeviceID" },
        { "  getPing  :(Text)address", "getPing" },
        { "\tremove:(PromiseResolve)resolve", "remove" },
        { "status", "status" },
    };
    for (auto [signature, name] : cases)
        EXPECT_EQ(derivedScriptName(signature), name) << signature;
}
