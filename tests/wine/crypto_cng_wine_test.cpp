// The configuration file's sealing through CNG: it opens what the OpenSSL build sealed, opens
// what it seals itself, and fails on damaged input with the OpenSSL build's texts.

#include "wine_check.h"

#include <cstdio>

#include "config/crypto.h"

namespace tidewell {

namespace {

// Decodes two digits into one byte, high nibble first: "7a" gives 7 << 4 | 10 = 0x7A. Digits must
// be lower case and nothing is checked; an upper-case 'A' would count as -22 and spoil the byte.
std::string FromHex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  // Written as i + 1 < size so that an empty string ends the loop at once and an odd last digit is
  // dropped, not read past.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return bytes;
}

// The digest in the first case and the sealed bytes below both belong to this exact passphrase;
// change it and both have to be made anew.
constexpr std::string_view kPassphrase = "Tidewell-known-answer-passphrase-36!";
// As UTF-8 this is 41 bytes, three for each Chinese character, so the sealed form is 12 + 41 + 16
// = 69 bytes. The hex below does not break at the tag: its first byte, 29, ends the second line.
constexpr std::string_view kPlainText = "store_id: 门店-7\nsetup_completed: true\n";
// kPlainText sealed under passphrase by the Linux (OpenSSL) build: nonce | ciphertext | tag.
const std::string kSealedOnLinux = FromHex(
    "7a16879f28517f7a9ce12402"
    "7091d221db7ea67a3dab303fde7277cb038cc69c6276105c5ead13867d902fb29589eaf3e2fb4d19ed29"
    "db91dccb254a883a80b1e2e4dfac9c");

// One text serves a wrong key and altered bytes alike, since a failed GCM tag check cannot tell
// them apart.
constexpr const char* kAuthenticationFailed = "数据校验未通过（密钥不符或文件已被改动）";

// The placeholder turns an unexpected success into a readable mismatch, and keeps error() from
// being called on a result that holds a value.
std::string ErrorText(const Result<std::string>& result) { return result ? "(no error)" : result.error().Message(); }

}  // namespace

WINE_CASE(crypto_cng, key_is_the_sha256_of_the_passphrase) {
  struct Case {
    std::string_view passphrase;
    std::string_view digest;
  };
  for (const Case& c : {
           Case{kPassphrase, "888cbbf840f6c48b4e95180caf3c53c9cf0a5ddf4838817bb5737157b068cbf7"},
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
       }) {
    // The key is raw bytes, not hex text, so the 64 digits are decoded to 32 bytes before
    // comparing.
    CHECK_EQ(GenerateKey(c.passphrase), FromHex(c.digest));
  }
}

WINE_CASE(crypto_cng, opens_what_the_openssl_build_sealed) {
  auto opened = DecryptData(kSealedOnLinux, kPassphrase);
  REQUIRE(opened.has_value());
  CHECK_EQ(*opened, std::string(kPlainText));
}

WINE_CASE(crypto_cng, opens_what_it_sealed) {
  const std::string large(100000, 'x');
  // The empty text matters: it seals to a nonce and a tag alone, which must open as a success
  // holding an empty string and not be refused as too short.
  for (std::string_view plain : {std::string_view(), std::string_view("a"), kPlainText, std::string_view(large)}) {
    auto sealed = EncryptData(plain, kPassphrase);
    REQUIRE(sealed.has_value());
    // GCM adds no padding, so the ciphertext is as long as the text: "a" seals to 12 + 1 + 16 = 29
    // bytes.
    CHECK_EQ(sealed->size(), kGcmNonceSize + plain.size() + kGcmTagSize);
    auto opened = DecryptData(*sealed, kPassphrase);
    REQUIRE(opened.has_value());
    CHECK_EQ(*opened, std::string(plain));
  }
  // A fresh nonce each time: the same text never seals to the same bytes.
  auto first = EncryptData(kPlainText, kPassphrase);
  auto second = EncryptData(kPlainText, kPassphrase);
  REQUIRE(first && second);
  // Both calls use the same key, and GCM loses its secrecy when a nonce repeats under one key, so
  // the nonces are compared on their own as well.
  CHECK(first->substr(0, kGcmNonceSize) != second->substr(0, kGcmNonceSize));
  CHECK(*first != *second);
}

WINE_CASE(crypto_cng, damaged_input_fails_with_the_openssl_texts) {
  // Flips the lowest bit of one byte in a copy, leaving the shared sample whole for the other
  // cases.
  auto flipped = [](size_t index) {
    std::string bytes = kSealedOnLinux;
    bytes[index] = static_cast<char>(bytes[index] ^ 0x01);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string sealed;
    std::string_view passphrase;
    std::string error;
  };
  const size_t size = kSealedOnLinux.size();
  // The nonce length divides the two texts: 11 bytes are too short, while 12 bytes, or 27 with an
  // incomplete tag, already count as failed authentication.
  const Case cases[] = {
      {"nonce byte changed", flipped(0), kPassphrase, kAuthenticationFailed},
      {"ciphertext byte changed", flipped(kGcmNonceSize + 3), kPassphrase, kAuthenticationFailed},
      {"tag byte changed", flipped(size - 1), kPassphrase, kAuthenticationFailed},
      {"last ciphertext byte cut", kSealedOnLinux.substr(0, kGcmNonceSize) + kSealedOnLinux.substr(kGcmNonceSize + 1),
       kPassphrase, kAuthenticationFailed},
      {"another passphrase", kSealedOnLinux, "Tidewell-known-answer-passphrase-37!", kAuthenticationFailed},
      {"nonce only", kSealedOnLinux.substr(0, kGcmNonceSize), kPassphrase, kAuthenticationFailed},
      {"one byte short of nonce and tag", kSealedOnLinux.substr(0, kGcmNonceSize + kGcmTagSize - 1), kPassphrase,
       kAuthenticationFailed},
      {"shorter than a nonce", kSealedOnLinux.substr(0, kGcmNonceSize - 1), kPassphrase, "加密数据太短"},
      {"empty", "", kPassphrase, "加密数据太短"},
  };
  for (const Case& c : cases) {
    if (!CHECK_EQ(ErrorText(DecryptData(c.sealed, c.passphrase)), c.error)) std::printf("      case: %s\n", c.what);
  }
}

WINE_CASE(crypto_cng, base64_encodes_as_the_openssl_build) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // The length is given because the first byte is NUL, which would end a plain literal at once.
  // The bytes 00 ff fe encode to "AP/+", covering both symbols of the standard alphabet.
  const std::string binary("\x00\xff\xfe\x10\x80", 5);
  const std::string long_input(100, 'x');  // longer than one line of MIME Base64: no break
  for (const Case& c : {
           Case{"", ""},
           Case{"f", "Zg=="},
           Case{"fo", "Zm8="},
           Case{"foo", "Zm9v"},
           Case{binary, "AP/+EIA="},
           Case{long_input,
                std::string_view("eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
                                 "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==")},
       }) {
    CHECK_EQ(Base64Encode(c.bytes), std::string(c.text));
    CHECK_EQ(Base64Decode(c.text).value_or("(error)"), std::string(c.bytes));
  }
}

}  // namespace tidewell
