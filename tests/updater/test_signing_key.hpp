#pragma once
// A minisign key made for one test run, and signatures in minisign's file format made with it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace korvane::testing {

std::string base64(std::string_view bytes);

struct TestSigningKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  // "untrusted comment: …" and the base64 of "Ed", the key id and the key.
  std::string public_key_file() const;
  // The base64 of that file, as the build setting carries it.
  std::string public_key_setting() const { return base64(public_key_file()); }
  // The four-line signature file; prehashed signs the BLAKE2b-512 digest ("ED").
  std::string signature_file(std::string_view message, bool prehashed = true,
                             std::string_view trusted_comment = "timestamp:1767225600\tfile:package") const;
};

TestSigningKey make_signing_key();

}  // namespace korvane::testing
