/*
 * Checks and encrypts outgoing packets in place with a key taken from the shared configuration.
 * protect() first picks up a waiting key text, then inserts a CRC-8 byte behind the clear header
 * and encrypts the whole blocks that follow. The base class keys a cipher for each packet, while
 * StreamEncryptor keeps one and re-keys it through applyKey() whenever loadKeys() runs. The key
 * texts are read and moved under the configuration's key lock, and loadKeys() expects its caller
 * to hold it.
 */
#include "mpx_ip/transport/stream_protector.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mpx_ip/tessel_config.h"

namespace quillon {

namespace {

constexpr const char* kBadKey = "Failed to decode stream protection key, incorrect length";
constexpr const char* kNoKey = "Stream protection is on without a valid key: packets are not sent";

}  // namespace

// Each entry is the CRC of one byte value, so compute() needs one lookup per byte. Value 1 shifts
// up to 0x80 in seven steps and the eighth turns it into 0x07, so table[1] is 0x07.
Crc8::Crc8() {
  for (int32_t i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int32_t bit = 0; bit < 8; ++bit)
      c = (c & 0x80) ? static_cast<uint8_t>((c << 1) ^ 0x07) : static_cast<uint8_t>(c << 1);
    table[i] = c;
  }
}

uint8_t Crc8::compute(const uint8_t* data, int32_t length) const {
  uint8_t c = 0;
  for (int32_t i = 0; i < length; ++i) c = table[c ^ data[i]];
  return c;
}

struct StreamEncryptor::Cipher {
  CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes;
};

// Rounds the length down to whole blocks: of 40 bytes the first 32 are encrypted and the last 8
// stay as they are.
void aes128EncryptBlocks(const uint8_t* key, uint8_t* data, int32_t length) {
  CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(key, 16);
  aes.ProcessData(data, data, static_cast<size_t>(length / 16 * 16));
}

void aes128DecryptBlocks(const uint8_t* key, uint8_t* data, int32_t length) {
  CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption aes(key, 16);
  aes.ProcessData(data, data, static_cast<size_t>(length / 16 * 16));
}

StreamProtector::StreamProtector(TesselConfig& config) : config(config) {
  // libsodium must be initialized before its random generator is used below; a failure ends the
  // process.
  if (sodium_init() < 0) {
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kCritical, "Failed to initialize sodium - cannot proceed!");
    }
    std::exit(1);
  }
  randombytes_buf(currentKey, sizeof currentKey);
  randombytes_buf(newKey, sizeof newKey);
  std::lock_guard<std::mutex> hold(config.keyLock);
  uint8_t key[16];
  // The keys are decoded here without applyKey(): during base construction a virtual call would
  // reach only the empty base version, so StreamEncryptor applies the key in its own constructor.
  if (config.currentKeyText[0] &&
      decodeKey(key, config.currentKeyText,
                static_cast<int32_t>(std::strlen(config.currentKeyText)))) {
    std::memcpy(currentKey, key, 16);
    keysValid = true;
  }
  if (config.newKeyText[0] &&
      decodeKey(key, config.newKeyText, static_cast<int32_t>(std::strlen(config.newKeyText)))) {
    std::memcpy(newKey, key, 16);
    keysValid = true;
  }
  sodium_memzero(key, sizeof key);
}

StreamProtector::~StreamProtector() {
  sodium_memzero(currentKey, sizeof currentKey);
  sodium_memzero(newKey, sizeof newKey);
}

bool StreamProtector::decodeKey(uint8_t* out, const char* text, int32_t length) {
  size_t produced = 0;
  uint8_t key[16];
  const int result = sodium_hex2bin(key, sizeof key, text, static_cast<size_t>(length), nullptr,
                                    &produced, nullptr);
  // The whole text must be hexadecimal and give exactly 16 bytes: a text
  // of 33 digits leaves one unread, which hex2bin reports by its result.
  if (result == 0 && produced == 16 && length == 32) {
    std::memcpy(out, key, 16);
    sodium_memzero(key, sizeof key);
    return true;
  }
  sodium_memzero(key, sizeof key);
  postStatusEvent(config, 3, kBadKey);
  if (loggingOn(config)) config.logger.log(TesselLogger::kCritical, "%s", kBadKey);
  return false;
}

// Under the key lock.
bool StreamProtector::loadKeys() {
  keysValid = false;
  uint8_t key[16];
  // An empty text is skipped rather than decoded, so a key that is not set raises no
  // incorrect-length event.
  if (config.currentKeyText[0] &&
      decodeKey(key, config.currentKeyText,
                static_cast<int32_t>(std::strlen(config.currentKeyText)))) {
    std::memcpy(currentKey, key, 16);
    keysValid = true;
  }
  if (config.newKeyText[0] &&
      decodeKey(key, config.newKeyText, static_cast<int32_t>(std::strlen(config.newKeyText)))) {
    std::memcpy(newKey, key, 16);
    keysValid = true;
  }
  sodium_memzero(key, sizeof key);
  applyKey();
  return keysValid;
}

int32_t StreamProtector::protect(uint8_t* data, int32_t length) {
  if (!config.protectionEnabled.load(std::memory_order_relaxed)) return length;
  {
    // The key texts change hands under the lock; the lock is taken only
    // when a new text waits or no key is valid yet, both rare.
    std::unique_lock<std::mutex> hold(config.keyLock, std::defer_lock);
    if (!keysValid || config.newKeyText[0]) {
      hold.lock();
      if (config.newKeyText[0]) {
        // The new text becomes the current one and its own field is wiped, so the next packet
        // finds nothing waiting and does not take the lock for it.
        std::memcpy(config.currentKeyText, config.newKeyText, sizeof config.currentKeyText);
        sodium_memzero(config.newKeyText, sizeof config.newKeyText);
        loadKeys();
      }
      // While no key is valid, each packet tries the texts again, so a valid text that arrives
      // later takes effect without a restart. The flag limits the missing-key event to one until a
      // key works.
      if (!keysValid && !loadKeys()) {
        if (!reportedMissingKey) {
          reportedMissingKey = true;
          postStatusEvent(config, 3, kNoKey);
          if (loggingOn(config)) config.logger.log(TesselLogger::kCritical, "%s", kNoKey);
        }
        return 0;
      }
      reportedMissingKey = false;
    }
  }
  // With the RTP-style header 12 + 1 bytes stay readable, otherwise just the version byte.
  const int32_t clear = data[0] == 0x80 ? 13 : 1;
  if (length < clear) return 0;
  // The check byte covers the plain bytes, so it has to be computed before they are moved and
  // encrypted.
  const uint8_t check = crc.compute(data + clear, length - clear);
  std::memmove(data + clear + 1, data + clear, static_cast<size_t>(length - clear));
  data[clear] = check;
  // For 100 bytes without the RTP-style header, 99 bytes and the check byte make 100, of which 96
  // are encrypted. The last 4 go as they are, and the packet grows to 101 bytes.
  const int32_t covered = (length - clear + 1) / 16 * 16;
  if (covered > 0) encrypt(data + clear, covered);
  return length + 1;
}

void StreamProtector::encrypt(uint8_t* data, int32_t length) {
  aes128EncryptBlocks(currentKey, data, length);
}

void StreamEncryptor::encrypt(uint8_t* data, int32_t length) {
  cipher->aes.ProcessData(data, data, static_cast<size_t>(length));
}

StreamEncryptor::StreamEncryptor(TesselConfig& config)
    : StreamProtector(config), cipher(std::make_unique<Cipher>()) {
  applyKey();
}

// Defined here because unique_ptr needs the complete Cipher type to delete it.
StreamEncryptor::~StreamEncryptor() = default;

void StreamEncryptor::applyKey() {
  if (cipher) cipher->aes.SetKey(currentKey, 16);
}

bool isValidProtectionKey(TesselConfig& config, const char* text) {
  if (!text || !text[0]) return false;
  // The probe's constructor takes the configuration's key lock, so the caller must not hold it. A
  // text that fails to decode also posts the status event of decodeKey(), while a null or empty
  // text returns above without one.
  StreamProtector probe(config);
  uint8_t key[16];
  const bool ok = probe.decodeKey(key, text, static_cast<int32_t>(std::strlen(text)));
  sodium_memzero(key, sizeof key);
  return ok;
}

}  // namespace quillon
