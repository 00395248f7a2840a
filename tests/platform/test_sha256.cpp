// SHA-256 against published vectors, whole and fed in pieces that cross
// the 64-byte blocks and the padding's boundaries.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each message is paired with its SHA-256 digest in lowercase hex. One test hashes it in a single
// call, the other feeds it to update in pieces and reads hex_digest, so a new row is tried both
// ways.
struct Vector {
    std::string message;
    const char* digest;
};

// Padding adds at least 9 bytes, a 0x80 and an 8-byte length: 55 bytes just fill one block (55 + 9
// = 64), 56 spill into a second, and 64 leave a block of padding alone.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: a second block of padding
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

TEST(Sha256, PublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(platform::sha256_hex(v.message), v.digest);
    }
}

TEST(Sha256, PiecesOfAnySizeGiveTheSameDigest) {
    for (const Vector& v : kVectors) {
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u}) {
            SCOPED_TRACE(std::to_string(v.message.size()) + " in pieces of " +
                         std::to_string(piece));
            platform::Sha256 h;
            // The last piece is cut to what remains: 56 bytes in threes end with 2 at offset 54.
            // The empty message never calls update.
            for (size_t at = 0; at < v.message.size(); at += piece)
                h.update(v.message.data() + at, std::min(piece, v.message.size() - at));
            EXPECT_EQ(h.hex_digest(), v.digest);
        }
    }
}

}  // namespace
