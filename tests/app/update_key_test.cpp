// Which minisign key updates must be signed with: the environment's, else the build's.
#include "app/update_key.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vorlen::testing {
namespace {

// A minisign public key, and the id minisign printed for it.
constexpr const char* kKey = "RWSqaEYY6FiQ3/aZdyInNRIQZukSdhyuZSpr9GZjn8MNHgOmzSUI5Hf1";
constexpr const char* kKeyId = "DF9058E8184668AA";

std::optional<std::string> key_id(const Result<std::optional<minisign::PublicKey>>& key) {
    if (!key || !*key)
        return std::nullopt;
    return minisign::key_id_text((*key)->key_id);
}

TEST(UpdateKey, the_environment_replaces_the_built_in_key_unless_empty) {
    std::optional<std::string> built_in;
    {
        ScopedEnv unset("VORLEN_UPDATE_PUBLIC_KEY", nullptr);
        auto key = update_public_key();
        ASSERT_THAT(key, IsOk());
        built_in = key_id(key);
    }
    {
        ScopedEnv empty("VORLEN_UPDATE_PUBLIC_KEY", "");
        EXPECT_EQ(key_id(update_public_key()), built_in);
    }
    {
        ScopedEnv set("VORLEN_UPDATE_PUBLIC_KEY", kKey);
        EXPECT_EQ(key_id(update_public_key()), kKeyId);
    }
    {
        // The whole minisign.pub text works too.
        ScopedEnv file_text("VORLEN_UPDATE_PUBLIC_KEY",
                            (std::string("untrusted comment: minisign public key ") + kKeyId + "\n" + kKey + "\n").c_str());
        EXPECT_EQ(key_id(update_public_key()), kKeyId);
    }
    {
        ScopedEnv broken("VORLEN_UPDATE_PUBLIC_KEY", "RWSqaEYY6FiQ3");
        EXPECT_THAT(update_public_key(), FailsWith("invalid public key: the key line is not valid base64"));
    }
}

} // namespace
} // namespace vorlen::testing
