#include "platform/base/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace base {
namespace {

Error withFacts() {
    Error err("bad value", Cause::BadValue, Error::Kind::Syntax);
    err.At(Step::Connect);
    Facts& f = err.MutableFacts();
    f.From = Source::File;
    f.Name = "n";
    f.Path = "/etc/ferrow.yaml";
    f.CertFile = "/ca.pem";
    return err;
}

// The facts are held apart from the error, but an error is still a value: a copy has facts
// of its own, equal to the original's, and no write to one shows in the other.
TEST(Error, CopiesCarryFactsOfTheirOwn) {
    const Error original = withFacts();

    Error copy(original);
    Error assigned("other");
    assigned = original;
    for (Error* e : {&copy, &assigned}) {
        EXPECT_EQ(e->Text(), "bad value");
        EXPECT_TRUE(e->Is(Error::Kind::Syntax));
        EXPECT_EQ(e->Cause(), Cause::BadValue);
        EXPECT_EQ(e->Step(), Step::Connect);
        EXPECT_EQ(e->Facts().From, Source::File);
        EXPECT_EQ(e->Facts().Name, "n");
        EXPECT_EQ(e->Facts().Path, "/etc/ferrow.yaml");
        EXPECT_EQ(e->Facts().CertFile, "/ca.pem");
        e->MutableFacts().Name = "changed";
    }
    EXPECT_EQ(original.Facts().Name, "n");

    Error moved(std::move(copy));
    EXPECT_EQ(moved.Facts().Name, "changed");
    EXPECT_EQ(moved.Cause(), Cause::BadValue);
}

// Where the facts of the last failure made by failing() live.
const Facts* madeFacts = nullptr;

Result<int> failing() {
    Error err = withFacts();
    madeFacts = &err.Facts();
    return Fail(std::move(err));
}

Result<> passesOn() {
    RETURN_IF_ERROR(failing());
    return {};
}

Result<> passesOnNamed(const Result<int>& named) {
    RETURN_IF_ERROR(named);
    return {};
}

Result<> assigns() {
    ASSIGN_OR_RETURN(const int value, failing());
    return value > 0 ? Result<>() : Fail("not positive");
}

// A failure passed up by the macros is moved, not copied: the caller holds the very facts
// the failing call made. A result passed by name is copied instead, and keeps its error.
TEST(Error, MacrosMoveTheFailureUp) {
    for (auto pass : {&passesOn, &assigns}) {
        const Result<> result = pass();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().Text(), "bad value");
        EXPECT_EQ(&result.error().Facts(), madeFacts);
    }

    const Result<int> named = failing();
    const Result<> result = passesOnNamed(named);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Facts().Name, "n");
    EXPECT_NE(&result.error().Facts(), &named.error().Facts());
    EXPECT_EQ(named.error().Facts().Name, "n");
}

TEST(Error, WithoutFactsReadsEmptyOnes) {
    const Error err("text");
    EXPECT_EQ(err.Cause(), Cause::None);
    EXPECT_EQ(err.Step(), Step::None);
    EXPECT_EQ(err.Facts().From, Source::None);
    EXPECT_TRUE(err.Facts().Name.empty());
    EXPECT_FALSE(err.Facts().CertFile.has_value());

    // Facts written to one error never show in another that has none.
    Error written("text");
    written.MutableFacts().Name = "n";
    EXPECT_TRUE(err.Facts().Name.empty());
    EXPECT_TRUE(Error("fresh").Facts().Name.empty());
}

TEST(Error, TheFirstStepSetStays) {
    Error err("text");
    err.At(Step::Login).At(Step::Connect);
    EXPECT_EQ(err.Step(), Step::Login);
    auto result = AtStep(Step::Mailbox, Result<int>(Fail(err)));
    EXPECT_EQ(result.error().Step(), Step::Login);
    EXPECT_EQ(AtStep(Step::Mailbox, Result<int>(Fail("text"))).error().Step(), Step::Mailbox);
}

}  // namespace
}  // namespace base
