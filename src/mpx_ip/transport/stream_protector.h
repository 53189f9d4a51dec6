#pragma once

#include <cstdint>
#include <memory>

namespace quillon {

struct TesselConfig;

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR.
class Crc8 {
 public:
  Crc8();
  uint8_t compute(const uint8_t* data, int32_t length) const;

 private:
  uint8_t table[256];
};

// Protects packets with a 16-byte key: a CRC-8 check byte goes in behind
// the clear header (the version byte, with the 12-byte RTP-style header in
// front when there is one) and the bytes from the check byte on are
// encrypted with AES-128 in ECB mode, whole 16-byte blocks only.
//
// The keys come as hexadecimal texts in the configuration record, handed
// over under its key lock; they are never logged. With protection on and
// no decodable key nothing is sent (fail closed).
class StreamProtector {
 public:
  explicit StreamProtector(TesselConfig& config);
  virtual ~StreamProtector();
  StreamProtector(const StreamProtector&) = delete;
  StreamProtector& operator=(const StreamProtector&) = delete;

  // 16 bytes from 32 hexadecimal digits; false (and a status event) for
  // anything else.
  bool decodeKey(uint8_t* out, const char* text, int32_t length);
  // Decodes both key texts and keys the cipher; whether one decoded.
  bool loadKeys();
  // Protects one packet in place (the buffer has room for one more byte).
  // Returns the length to send: unchanged with protection off, one more
  // when protected, 0 when protection is on without a valid key.
  int32_t protect(uint8_t* data, int32_t length);

 protected:
  virtual void applyKey() {}
  // Whole blocks in place with the current key.
  virtual void encrypt(uint8_t* data, int32_t length);

  TesselConfig& config;
  bool keysValid = false;
  bool reportedMissingKey = false;
  uint8_t currentKey[16];
  uint8_t newKey[16];
  Crc8 crc;
};

// The protector the transport uses: the cipher follows the current key.
class StreamEncryptor : public StreamProtector {
 public:
  explicit StreamEncryptor(TesselConfig& config);
  ~StreamEncryptor() override;

 protected:
  void applyKey() override;
  void encrypt(uint8_t* data, int32_t length) override;

 private:
  struct Cipher;
  std::unique_ptr<Cipher> cipher;
};

// Whether a text is a protection key (32 hexadecimal digits).
bool isValidProtectionKey(TesselConfig& config, const char* text);

// AES-128 of whole 16-byte blocks in place (ECB), for the protector and
// the test decoder's inverse.
void aes128EncryptBlocks(const uint8_t* key, uint8_t* data, int32_t length);
void aes128DecryptBlocks(const uint8_t* key, uint8_t* data, int32_t length);

}  // namespace quillon
