// Authenticode with libcrypto: the SPC structures as OpenSSL ASN.1 templates,
// the signature made with OpenSSL's PKCS7 type, checked with PKCS7_verify.
#include "mlxkit/signature/authenticode.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace mlx::kit {

// The SPC structures of Authenticode, for OpenSSL's encoder:
//   SpcString ::= CHOICE { unicode [0] IMPLICIT BMPString, ascii [1] IMPLICIT IA5String }
//   SpcLink ::= CHOICE { url [0] IMPLICIT IA5String, moniker [1] IMPLICIT
//               SpcSerializedObject, file [2] EXPLICIT SpcString }
//   SpcSpOpusInfo ::= SEQUENCE { programName [0] EXPLICIT SpcString OPTIONAL,
//                                moreInfo [1] EXPLICIT SpcLink OPTIONAL }
//   SpcPeImageData ::= SEQUENCE { flags BIT STRING, file [0] EXPLICIT SpcLink OPTIONAL }
//   SpcAttributeTypeAndOptionalValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL }
//   SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//                                         messageDigest DigestInfo }
namespace spc {

// SpcSerializedObject is two OCTET STRINGs in a SEQUENCE. In this file, only the moniker arm of
// Link can point at one, and nothing here fills that arm.
struct SerializedObject {
  ASN1_OCTET_STRING* class_id;
  ASN1_OCTET_STRING* data;
};

struct String {
  // The index of the chosen CHOICE arm, in template order: 0 encodes value.unicode as [0], 1
  // encodes value.ascii as [1]. The encoder reads only the union member this selects.
  int type;
  union {
    ASN1_BMPSTRING* unicode;
    ASN1_IA5STRING* ascii;
  } value;
};

struct Link {
  // The arm index, in template order: 0 is url [0], 1 is moniker [1], 2 is file [2] EXPLICIT.
  // IndirectDataDer sets 2 and OpusInfoDer sets 0.
  int type;
  union {
    ASN1_IA5STRING* url;
    SerializedObject* moniker;
    String* file;
  } value;
};

struct OpusInfo {
  String* program_name;
  Link* more_info;
};

struct PeImageData {
  // PeImageData_new allocates this non-optional field, and nothing here sets any bit. So it
  // encodes as an empty BIT STRING.
  ASN1_BIT_STRING* flags;
  Link* file;
};

struct AttributeTypeAndOptionalValue {
  ASN1_OBJECT* type;
  // An ASN1_TYPE, so any encoding fits here. IndirectDataDer stores the PeImageData DER through
  // SequenceType.
  ASN1_TYPE* value;
};

struct IndirectDataContent {
  AttributeTypeAndOptionalValue* data;
  X509_SIG* message_digest;  // DigestInfo
};

// The DECLARE and IMPLEMENT macros give each struct _new, _free, d2i_ and i2d_ functions driven by
// the templates. The Owned aliases and Der calls below depend on those generated names.
DECLARE_ASN1_FUNCTIONS(SerializedObject)
DECLARE_ASN1_FUNCTIONS(String)
DECLARE_ASN1_FUNCTIONS(Link)
DECLARE_ASN1_FUNCTIONS(OpusInfo)
DECLARE_ASN1_FUNCTIONS(PeImageData)
DECLARE_ASN1_FUNCTIONS(AttributeTypeAndOptionalValue)
DECLARE_ASN1_FUNCTIONS(IndirectDataContent)

ASN1_SEQUENCE(SerializedObject) = {
    ASN1_SIMPLE(SerializedObject, class_id, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SerializedObject, data, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SerializedObject)

ASN1_CHOICE(String) = {
    ASN1_IMP_OPT(String, value.unicode, ASN1_BMPSTRING, 0),
    ASN1_IMP_OPT(String, value.ascii, ASN1_IA5STRING, 1),
} ASN1_CHOICE_END(String)

ASN1_CHOICE(Link) = {
    ASN1_IMP_OPT(Link, value.url, ASN1_IA5STRING, 0),
    ASN1_IMP_OPT(Link, value.moniker, SerializedObject, 1),
    ASN1_EXP_OPT(Link, value.file, String, 2),
} ASN1_CHOICE_END(Link)

ASN1_SEQUENCE(OpusInfo) = {
    ASN1_EXP_OPT(OpusInfo, program_name, String, 0),
    ASN1_EXP_OPT(OpusInfo, more_info, Link, 1),
} ASN1_SEQUENCE_END(OpusInfo)

ASN1_SEQUENCE(PeImageData) = {
    ASN1_SIMPLE(PeImageData, flags, ASN1_BIT_STRING),
    ASN1_EXP_OPT(PeImageData, file, Link, 0),
} ASN1_SEQUENCE_END(PeImageData)

ASN1_SEQUENCE(AttributeTypeAndOptionalValue) = {
    ASN1_SIMPLE(AttributeTypeAndOptionalValue, type, ASN1_OBJECT),
    ASN1_OPT(AttributeTypeAndOptionalValue, value, ASN1_ANY),
} ASN1_SEQUENCE_END(AttributeTypeAndOptionalValue)

ASN1_SEQUENCE(IndirectDataContent) = {
    ASN1_SIMPLE(IndirectDataContent, data, AttributeTypeAndOptionalValue),
    ASN1_SIMPLE(IndirectDataContent, message_digest, X509_SIG),
} ASN1_SEQUENCE_END(IndirectDataContent)

IMPLEMENT_ASN1_FUNCTIONS(SerializedObject)
IMPLEMENT_ASN1_FUNCTIONS(String)
IMPLEMENT_ASN1_FUNCTIONS(Link)
IMPLEMENT_ASN1_FUNCTIONS(OpusInfo)
IMPLEMENT_ASN1_FUNCTIONS(PeImageData)
IMPLEMENT_ASN1_FUNCTIONS(AttributeTypeAndOptionalValue)
IMPLEMENT_ASN1_FUNCTIONS(IndirectDataContent)

}  // namespace spc

namespace {

// Dotted OIDs that Oid and OBJ_txt2obj turn into objects with no_name set to 1, so only the
// numeric form is parsed.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA_OBJID
constexpr char kPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";  // SPC_PE_IMAGE_DATAOBJ
constexpr char kOpusInfoOid[] = "1.3.6.1.4.1.311.2.1.12";     // SPC_SP_OPUS_INFO_OBJID
constexpr char kRfc3161Oid[] = "1.3.6.1.4.1.311.3.3.1";       // SPC_RFC3161_OBJID
// What signing tools have written as the PE image data's file link since
// the field stopped meaning anything; verifiers expect it.
constexpr char16_t kObsolete[] = u"<<<Obsolete>>>";

// Lets std::unique_ptr call the matching libcrypto free function, so each early return releases
// what was allocated.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using Pkcs12Ptr = Owned<PKCS12, PKCS12_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreContextPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using IndirectPtr = Owned<spc::IndirectDataContent, spc::IndirectDataContent_free>;
using OpusPtr = Owned<spc::OpusInfo, spc::OpusInfo_free>;
using PeImagePtr = Owned<spc::PeImageData, spc::PeImageData_free>;
using StringPtr = Owned<ASN1_STRING, ASN1_STRING_free>;
using TsRequestPtr = Owned<TS_REQ, TS_REQ_free>;
using TsReplyPtr = Owned<TS_RESP, TS_RESP_free>;
using TsVerifyPtr = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using IntegerPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using BignumPtr = Owned<BIGNUM, BN_free>;
using MessageImprintPtr = Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using AlgorithmPtr = Owned<X509_ALGOR, X509_ALGOR_free>;

// The caller owns the result, which is null when the text is not a valid dotted OID.
ObjectPtr Oid(const char* dotted) { return ObjectPtr(OBJ_txt2obj(dotted, 1)); }

BioPtr MemoryBio(std::string_view bytes) {
  // A read-only memory BIO over the caller's bytes, which must outlive it. A size beyond INT_MAX
  // is cut to INT_MAX.
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX))));
}

// The last libcrypto error as text, the queue emptied.
std::string LibraryError() {
  // Peeks at the newest error and its attached data before clearing. The detail is kept only when
  // the queue flags it as a text string, so binary data is never appended.
  const char* data = nullptr;
  int flags = 0;
  const unsigned long code = ERR_peek_last_error_data(&data, &flags);
  // A key that signs elsewhere (external_key.h) puts the system's reason here.
  const std::string detail =
      (flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0' ? data : "";
  ERR_clear_error();
  // A code of 0 means the queue held no error at all.
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return detail.empty() ? text : std::string(text) + " (" + detail + ")";
}

template <typename T>
std::vector<uint8_t> Der(const T* value, int (*encode)(const T*, unsigned char**)) {
  // With out set to null, the i2d function allocates the buffer itself. It is copied into the
  // vector and then freed. A length of 0 or less means failure, and every caller treats the
  // resulting empty vector as an error.
  unsigned char* out = nullptr;
  const int length = encode(value, &out);
  if (length <= 0) return {};
  std::vector<uint8_t> bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

// An ASN1_TYPE holding `der`, a complete SEQUENCE, as it is.
ASN1_TYPE* SequenceType(const std::vector<uint8_t>& der) {
  // The encoder writes a SEQUENCE-typed ASN1_TYPE's string verbatim, so der must already carry its
  // own tag and length. ASN1_TYPE_set takes ownership of sequence. On failure both are freed, and
  // both free functions accept null.
  ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  ASN1_TYPE* type = ASN1_TYPE_new();
  if (sequence == nullptr || type == nullptr ||
      ASN1_STRING_set(sequence, der.data(), static_cast<int>(der.size())) != 1) {
    ASN1_STRING_free(sequence);
    ASN1_TYPE_free(type);
    return nullptr;
  }
  ASN1_TYPE_set(type, V_ASN1_SEQUENCE, sequence);
  return type;
}

// A BMPString of UTF-8 `text`.
ASN1_BMPSTRING* Bmp(std::string_view text) {
  ASN1_STRING* out = nullptr;
  // With out null, ASN1_mbstring_copy allocates the string and converts UTF-8 to a BMPString. A
  // result of 0 or less, as with malformed UTF-8, yields null.
  if (ASN1_mbstring_copy(&out, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size()), MBSTRING_UTF8, B_ASN1_BMPSTRING) <= 0)
    return nullptr;
  return out;
}

// Builds the unicode [0] arm of an SpcString. The caller owns the result, and any failure frees
// the partial object and returns null.
spc::String* UnicodeString(std::string_view utf8) {
  spc::String* s = spc::String_new();
  if (s == nullptr) return nullptr;
  s->type = 0;
  s->value.unicode = Bmp(utf8);
  if (s->value.unicode == nullptr) {
    spc::String_free(s);
    return nullptr;
  }
  return s;
}

// The value of SpcIndirectDataContent's DER without its tag and length:
// what the message digest covers.
std::span<const uint8_t> ContentValue(std::span<const uint8_t> der) {
  // Worked example: DER starting 30 82 01 23 has a 4-byte header, so p moves 4 bytes and length is
  // 0x123 = 291. The result is the 291 bytes after the header.
  const unsigned char* p = der.data();
  long length = 0;
  int tag = 0;
  int cls = 0;
  const int ret = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size()));
  // The 0x80 bit of ASN1_get_object's result flags a parse error. The outer tag must also be
  // SEQUENCE.
  if ((ret & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return {};
  const auto header = static_cast<size_t>(p - der.data());
  // Rejects a declared length that runs past the buffer. Callers treat the empty span as failure.
  if (static_cast<size_t>(length) > der.size() - header) return {};
  return der.subspan(header, static_cast<size_t>(length));
}

// Builds SpcIndirectDataContent as PeImageData (file link set to the fixed text) plus a SHA-256
// DigestInfo of hash.
std::vector<uint8_t> IndirectDataDer(const ImageHash& hash, std::string& why) {
  // why starts as this prefix, so every early return leaves it set, and only a non-empty result
  // clears it.
  why = "cannot encode the signed content: ";
  const PeImagePtr image(spc::PeImageData_new());
  if (!image) return {};
  // The link belongs to image from here on, and PeImageData_free releases it on any return.
  image->file = spc::Link_new();
  if (image->file == nullptr) return {};
  image->file->type = 2;
  std::string obsolete;
  // Narrowing each char16_t to char keeps the text because every character of kObsolete is ASCII.
  // Bmp then widens it back to BMP, so '<' (0x3C) encodes as 00 3C.
  for (const char16_t c : std::u16string_view(kObsolete)) obsolete += static_cast<char>(c);
  image->file->value.file = UnicodeString(obsolete);
  if (image->file->value.file == nullptr) return {};
  // Encoded first, so the finished SEQUENCE can be embedded whole as the attribute value.
  const std::vector<uint8_t> image_der = Der(image.get(), spc::i2d_PeImageData);

  const IndirectPtr content(spc::IndirectDataContent_new());
  if (!content || image_der.empty()) return {};
  // IndirectDataContent_new already filled data, message_digest and its parts. The placeholder OID
  // is freed before it is replaced.
  ASN1_OBJECT_free(content->data->type);
  content->data->type = OBJ_txt2obj(kPeImageDataOid, 1);
  content->data->value = SequenceType(image_der);
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  // getm gives mutable pointers into the X509_SIG, so the set calls below write in place.
  X509_SIG_getm(content->message_digest, &algorithm, &digest);
  // SHA-256 is given with NULL parameters, and the digest takes the 32 bytes of hash. Any null or
  // failed step returns empty with the prefix still in why.
  if (content->data->type == nullptr || content->data->value == nullptr ||
      X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
      ASN1_OCTET_STRING_set(digest, hash.data(), static_cast<int>(hash.size())) != 1)
    return {};
  // The complete DER, tag included. MakeSignature digests only its value (via ContentValue) but
  // embeds the whole encoding.
  std::vector<uint8_t> der = Der(content.get(), spc::i2d_IndirectDataContent);
  if (!der.empty()) why.clear();
  return der;
}

// With both texts empty, both optional fields are absent and the result is the 2-byte SEQUENCE 30
// 00. So an empty vector signals only a failure.
std::vector<uint8_t> OpusInfoDer(const SignatureTexts& texts) {
  const OpusPtr opus(spc::OpusInfo_new());
  if (!opus) return {};
  if (!texts.description.empty()) {
    opus->program_name = UnicodeString(texts.description);
    if (opus->program_name == nullptr) return {};
  }
  if (!texts.url.empty()) {
    opus->more_info = spc::Link_new();
    if (opus->more_info == nullptr) return {};
    opus->more_info->type = 0;
    // The URL bytes are stored as given, with no conversion or check of IA5 characters.
    opus->more_info->value.url = ASN1_IA5STRING_new();
    if (opus->more_info->value.url == nullptr ||
        ASN1_STRING_set(opus->more_info->value.url, texts.url.data(),
                        static_cast<int>(texts.url.size())) != 1)
      return {};
  }
  return Der(opus.get(), spc::i2d_OpusInfo);
}

// Adds one authenticated attribute to si. X509_ATTRIBUTE_create_by_OBJ and X509at_add1_attr copy,
// so the local attribute is freed and the caller keeps value.
bool AddAttribute(PKCS7_SIGNER_INFO* si, const char* oid, int type, void* value) {
  const ObjectPtr object = Oid(oid);
  if (!object) return false;
  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_OBJ(nullptr, object.get(), type, value, -1);
  if (attribute == nullptr) return false;
  const bool added = X509at_add1_attr(&si->auth_attr, attribute) != nullptr;
  X509_ATTRIBUTE_free(attribute);
  return added;
}

// A PEM passphrase callback whose user pointer is the password string. A null password, or one
// larger than the buffer, returns -1, so PEM reading fails instead of prompting. The returned
// length makes a NUL terminator unnecessary.
int PasswordCallback(char* buffer, int size, int, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  if (password == nullptr || password->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, password->data(), password->size());
  return static_cast<int>(password->size());
}

std::string Subject(X509* certificate) {
  // X509_NAME_oneline writes at most 255 characters, so long subjects are cut.
  char text[256];
  if (X509_NAME_oneline(X509_get_subject_name(certificate), text, sizeof text) == nullptr)
    return "?";
  return text;
}

// The extended and plain key usage of a code-signing certificate.
std::string CheckUsage(X509* certificate) {
  // Both X509_get_extended_key_usage and X509_get_key_usage report every bit set when the
  // extension is absent. So a certificate without the extension passes that test.
  if ((X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0)
    return "its certificate is not for code signing (its extended key usage lacks codeSigning)";
  if ((X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0)
    return "its certificate's key usage does not allow digital signatures";
  return {};
}

Pkcs7Ptr ReadPkcs7(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  // The size is clamped to LONG_MAX because d2i takes a long. The caller owns the result, which is
  // null on a parse error.
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(std::min<size_t>(der.size(), LONG_MAX))));
}

// The one signer of a SignedData, or null.
PKCS7_SIGNER_INFO* OnlySigner(PKCS7* p7) {
  // For a non-SignedData the stack is null and sk_..._num returns -1, so that case also yields
  // null.
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  return sk_PKCS7_SIGNER_INFO_num(signers) == 1 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
}

// The reason a reply was refused, in words where libcrypto has a reason.
std::string ReplyError() {
  // Maps three time-stamp reasons from the newest error to words and clears the queue. Anything
  // else goes to LibraryError, which also clears it.
  const unsigned long code = ERR_peek_last_error();
  if (ERR_GET_LIB(code) == ERR_LIB_TS) {
    switch (ERR_GET_REASON(code)) {
      case TS_R_MESSAGE_IMPRINT_MISMATCH:
        ERR_clear_error();
        return "it stamps another digest than the one sent";
      case TS_R_NONCE_MISMATCH:
      case TS_R_NONCE_NOT_RETURNED:
        ERR_clear_error();
        return "it does not carry the nonce sent";
      case TS_R_NO_TIME_STAMP_TOKEN:
        ERR_clear_error();
        return "it holds no time-stamp token";
      default:
        break;
    }
  }
  return LibraryError();
}

}  // namespace

ImageHasher::ImageHasher(uint32_t checksum_offset, uint32_t directory_offset)
    : context_(EVP_MD_CTX_new()),
      checksum_offset_(checksum_offset),
      directory_offset_(directory_offset) {
  // A failed setup latches failed_, so Take skips every update and Finish returns the zeroed
  // array.
  failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

ImageHasher::~ImageHasher() { EVP_MD_CTX_free(context_); }

void ImageHasher::Take(const uint8_t* bytes, size_t size) {
  // at_ advances even after a failure and for empty blocks, so the hole offsets stay aligned with
  // the file.
  if (size > 0 && !failed_ && EVP_DigestUpdate(context_, bytes, size) != 1) failed_ = true;
  at_ += size;
}

// Example with holes 216..220 and 408..416 and a 512-byte block from offset 0: take 216, skip 4,
// take 188, skip 8, take 96, ending with at_ = 512. The loop cuts holes in array order within one
// block, so the directory hole is expected after the checksum hole.
void ImageHasher::Add(const uint8_t* bytes, size_t size) {
  // The two holes: 4 bytes of checksum, 8 of directory entry, the checksum first.
  const uint64_t holes[2][2] = {{checksum_offset_, 4}, {directory_offset_, 8}};
  for (const auto& hole : holes) {
    const uint64_t start = hole[0];
    const uint64_t end = hole[0] + hole[1];
    // Skips a hole that this block does not reach or that lies wholly behind at_.
    if (size == 0 || at_ >= end || at_ + size <= start) continue;
    if (at_ < start) {
      const auto before = static_cast<size_t>(start - at_);
      Take(bytes, before);
      bytes += before;
      size -= before;
    }
    // Handles a hole split across blocks. If a block ends at 218, it skips 2 there, and the next
    // block starting at 218 skips the other 2.
    const auto skipped = static_cast<size_t>(std::min<uint64_t>(size, end - at_));
    at_ += skipped;
    bytes += skipped;
    size -= skipped;
  }
  Take(bytes, size);
}

// A failure in any update, in finalisation, or a length other than 32 returns the zero-filled
// array instead of a digest.
ImageHash ImageHasher::Finish() {
  ImageHash hash{};
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_, hash.data(), &length) != 1 ||
      length != hash.size())
    hash.fill(0);
  return hash;
}

// Owns every certificate in chain_ and the key, so both are freed here.
SignerKey::~SignerKey() {
  for (X509* c : chain_) X509_free(c);
  EVP_PKEY_free(key_);
}

// Frees any previous key before taking ownership of the new one.
void SignerKey::SetKey(EVP_PKEY* key) {
  EVP_PKEY_free(key_);
  key_ = key;
}

KeyLoad LoadPemCertificates(std::string_view certificates, SignerKey& signer, std::string& why) {
  ERR_clear_error();
  const BioPtr chain = MemoryBio(certificates);
  // Reads certificates until PEM_read fails. Running out of data leaves an error on the queue,
  // which is cleared next. Each certificate is appended, so any added earlier stay first.
  while (X509* c = chain ? PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr) : nullptr) {
    signer.AddCertificate(c);
  }
  ERR_clear_error();
  // certificate() is the first entry in chain_, so success only needs at least one certificate in
  // the signer.
  if (signer.certificate() == nullptr) {
    why = "the certificate file holds no PEM certificate";
    return KeyLoad::kFailed;
  }
  return KeyLoad::kLoaded;
}

KeyLoad LoadPemSigner(std::string_view certificates, std::string_view key,
                      const std::string* password, SignerKey& signer, std::string& why) {
  if (LoadPemCertificates(certificates, signer, why) != KeyLoad::kLoaded) return KeyLoad::kFailed;
  const BioPtr key_bio = MemoryBio(key);
  // With no password, PasswordCallback returns -1, so an encrypted key fails here instead of
  // asking on a terminal.
  EVP_PKEY* pkey = key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, PasswordCallback,
                                                      const_cast<std::string*>(password))
                           : nullptr;
  if (pkey == nullptr) {
    // The text "ENCRYPTED" in the PEM data chooses between the no-key message and the two password
    // messages.
    const bool encrypted = key.find("ENCRYPTED") != std::string_view::npos;
    ERR_clear_error();
    why = !encrypted ? "the key file holds no PEM private key"
          : password == nullptr
              ? "the key file is encrypted; give its password with --key-password-env or "
                "--key-password-file"
              : "the key file's password is wrong";
    return KeyLoad::kFailed;
  }
  signer.SetKey(pkey);
  return KeyLoad::kLoaded;
}

KeyLoad LoadPfxSigner(std::string_view pfx, const std::string* password, SignerKey& signer,
                      std::string& why) {
  ERR_clear_error();
  const BioPtr bio = MemoryBio(pfx);
  const Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
  if (!p12) {
    ERR_clear_error();
    why = "the .pfx file is not a PKCS#12 file";
    return KeyLoad::kFailed;
  }
  // The empty string stands in when no password was given, for both the MAC check and the parse.
  const char* pass = password != nullptr ? password->c_str() : "";
  const int pass_length = static_cast<int>(password != nullptr ? password->size() : 0);
  // The MAC is tried with the given password. With no password, a null password is also tried,
  // since PKCS#12 treats an absent password differently from an empty one.
  if (PKCS12_verify_mac(p12.get(), pass, pass_length) != 1 &&
      !(password == nullptr && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)) {
    ERR_clear_error();
    why = password == nullptr ? "the .pfx file needs a password; give it with --key-password-env "
                                "or --key-password-file"
                              : "the .pfx file's password is wrong";
    return KeyLoad::kFailed;
  }
  EVP_PKEY* pkey = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* rest = nullptr;
  if (PKCS12_parse(p12.get(), pass, &pkey, &certificate, &rest) != 1) {
    why = "the .pfx file cannot be read: " + LibraryError();
    return KeyLoad::kFailed;
  }
  // Ownership moves to signer before the final check, so the failure paths leak nothing.
  // sk_X509_free releases only the stack, not the certificates it held.
  signer.SetKey(pkey);
  if (certificate != nullptr) signer.AddCertificate(certificate);
  for (int i = 0; i < sk_X509_num(rest); ++i) signer.AddCertificate(sk_X509_value(rest, i));
  sk_X509_free(rest);
  if (pkey == nullptr || certificate == nullptr) {
    why = "the .pfx file holds no private key with its certificate";
    return KeyLoad::kFailed;
  }
  return KeyLoad::kLoaded;
}

// Checked in order: key match, expiry, not-yet-valid, then usage. The first failure is the one
// reported.
std::string CheckSigner(const SignerKey& signer, std::time_t now) {
  X509* certificate = signer.certificate();
  if (certificate == nullptr || signer.key() == nullptr) return "there is no certificate or key";
  if (X509_check_private_key(certificate, signer.key()) != 1) {
    ERR_clear_error();
    return "the key does not belong to the certificate " + Subject(certificate);
  }
  // A copy, because X509_cmp_time takes a non-const pointer. A negative result means notAfter lies
  // before now.
  std::time_t at = now;
  if (X509_cmp_time(X509_get0_notAfter(certificate), &at) < 0)
    return "the certificate " + Subject(certificate) + " has expired";
  if (X509_cmp_time(X509_get0_notBefore(certificate), &at) > 0)
    return "the certificate " + Subject(certificate) + " is not valid yet";
  if (std::string why = CheckUsage(certificate); !why.empty()) return why;
  return {};
}

// Flow: encode the content, digest its value, add three authenticated attributes, sign them,
// attach the content and the chain, then encode.
std::vector<uint8_t> MakeSignature(const SignerKey& signer, const ImageHash& hash,
                                   const SignatureTexts& texts, std::string& why) {
  ERR_clear_error();
  const std::vector<uint8_t> content = IndirectDataDer(hash, why);
  if (content.empty()) return {};
  // The messageDigest attribute covers only the content's value. For content 30 82 01 23 ..., that
  // is the 291 bytes after the 4-byte header.
  const std::span<const uint8_t> value = ContentValue(content);
  const std::vector<uint8_t> opus = OpusInfoDer(texts);
  why = "cannot make the signature: ";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (value.empty() || opus.empty() ||
      EVP_Digest(value.data(), value.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1) {
    why += LibraryError();
    return {};
  }

  const Pkcs7Ptr p7(PKCS7_new());
  if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) {
    why += LibraryError();
    return {};
  }
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7.get(), signer.certificate(), signer.key(),
                                              EVP_sha256());
  if (si == nullptr) {
    why += LibraryError();
    return {};
  }
  // Authenticated attributes: content type, SpcSpOpusInfo, message digest.
  ASN1_OBJECT* content_type = OBJ_txt2obj(kIndirectDataOid, 1);
  if (content_type == nullptr ||
      PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, content_type) != 1) {
    ASN1_OBJECT_free(content_type);
    why += LibraryError();
    return {};
  }
  // opus_value stays owned here because AddAttribute copies it. message_digest is handed over once
  // its attribute is added.
  StringPtr opus_value(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  StringPtr message_digest(ASN1_OCTET_STRING_new());
  if (!opus_value || !message_digest ||
      ASN1_STRING_set(opus_value.get(), opus.data(), static_cast<int>(opus.size())) != 1 ||
      !AddAttribute(si, kOpusInfoOid, V_ASN1_SEQUENCE, opus_value.get()) ||
      ASN1_OCTET_STRING_set(message_digest.get(), digest, static_cast<int>(digest_length)) != 1 ||
      PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                 message_digest.get()) != 1) {
    why += LibraryError();
    return {};
  }
  message_digest.release();  // the attribute owns it now
  // PKCS7_SIGNER_INFO_sign signs the DER of the authenticated attributes with the signer's key.
  // Every attribute must be in place before this call.
  if (PKCS7_SIGNER_INFO_sign(si) != 1) {
    why += LibraryError();
    return {};
  }
  // The signed content: SpcIndirectDataContent under its own content type.
  Pkcs7Ptr inner(PKCS7_new());
  if (!inner) {
    why += LibraryError();
    return {};
  }
  // The inner ContentInfo carries the indirect-data OID, with d.other holding the full content DER
  // through SequenceType. PKCS7_set_content keeps inner on success, hence the release.
  inner->type = OBJ_txt2obj(kIndirectDataOid, 1);
  inner->d.other = SequenceType(content);
  if (inner->type == nullptr || inner->d.other == nullptr ||
      PKCS7_set_content(p7.get(), inner.get()) != 1) {
    why += LibraryError();
    return {};
  }
  inner.release();
  // chain() starts with the signer's own certificate, so it goes into the SignedData too.
  for (X509* c : signer.chain()) {
    if (PKCS7_add_certificate(p7.get(), c) != 1) {
      why += LibraryError();
      return {};
    }
  }
  std::vector<uint8_t> der = Der(p7.get(), i2d_PKCS7);
  if (der.empty()) {
    why += LibraryError();
    return {};
  }
  why.clear();
  return der;
}

std::vector<uint8_t> MakeTimestampRequest(std::span<const uint8_t> signature, std::string& why) {
  ERR_clear_error();
  unsigned char nonce[8];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    why = "cannot make a nonce: " + LibraryError();
    return {};
  }
  why = "cannot make the time-stamp request: ";
  const Pkcs7Ptr p7 = ReadPkcs7(signature);
  // Requires SignedData with exactly one signer.
  PKCS7_SIGNER_INFO* si = p7 && PKCS7_type_is_signed(p7.get()) ? OnlySigner(p7.get()) : nullptr;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // The time stamp covers the SHA-256 of the signer's signature value (enc_digest), not the image
  // hash.
  if (si == nullptr ||
      EVP_Digest(ASN1_STRING_get0_data(si->enc_digest),
                 static_cast<size_t>(ASN1_STRING_length(si->enc_digest)), digest, &digest_length,
                 EVP_sha256(), nullptr) != 1) {
    why += "the signature cannot be read";
    return {};
  }
  const TsRequestPtr request(TS_REQ_new());
  const MessageImprintPtr imprint(TS_MSG_IMPRINT_new());
  const AlgorithmPtr algorithm(X509_ALGOR_new());
  // The 8 nonce bytes are read big-endian into a BIGNUM and then an INTEGER. Leading zero bytes
  // drop, so 00 00 01 ... encodes shorter.
  const BignumPtr nonce_number(BN_bin2bn(nonce, sizeof nonce, nullptr));
  const IntegerPtr nonce_value(nonce_number ? BN_to_ASN1_INTEGER(nonce_number.get(), nullptr)
                                            : nullptr);
  // Version 1, with cert_req set so the TSA puts its certificate in the token. The PKCS7_verify in
  // AddTimestamp passes no certificates and finds the signer there.
  if (!request || !imprint || !algorithm || !nonce_value ||
      TS_REQ_set_version(request.get(), 1) != 1 ||
      X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digest_length)) != 1 ||
      TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
      TS_REQ_set_nonce(request.get(), nonce_value.get()) != 1 ||
      TS_REQ_set_cert_req(request.get(), 1) != 1) {
    why += LibraryError();
    return {};
  }
  std::vector<uint8_t> der = Der(request.get(), i2d_TS_REQ);
  if (der.empty()) {
    why += LibraryError();
    return {};
  }
  why.clear();
  return der;
}

std::vector<uint8_t> AddTimestamp(std::span<const uint8_t> signature,
                                  std::span<const uint8_t> request,
                                  std::span<const uint8_t> reply, std::string& why) {
  ERR_clear_error();
  const unsigned char* p = request.data();
  // The request is parsed again because it is the source of the expected imprint and nonce.
  const TsRequestPtr sent(d2i_TS_REQ(nullptr, &p, static_cast<long>(request.size())));
  p = reply.data();
  const TsReplyPtr answer(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.size())));
  if (!sent || !answer) {
    ERR_clear_error();
    why = "the answer is not an RFC 3161 time-stamp reply";
    return {};
  }
  // The digest, the nonce, the status and version; the TSA's own chain is
  // for the verifier, who knows which authorities it trusts.
  const TsVerifyPtr expected(TS_REQ_to_TS_VERIFY_CTX(sent.get(), nullptr));
  // set_flags replaces the flags chosen by TS_REQ_to_TS_VERIFY_CTX, so only the version, imprint
  // and nonce checks run in TS_RESP_verify_response.
  if (expected) TS_VERIFY_CTX_set_flags(expected.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
  if (!expected || TS_RESP_verify_response(expected.get(), answer.get()) != 1) {
    why = "the reply was refused: " + ReplyError();
    return {};
  }
  // The token belongs to answer. PKCS7_NOVERIFY checks the token's signature with its own
  // certificates but skips their chain.
  PKCS7* token = TS_RESP_get_token(answer.get());
  if (token == nullptr ||
      PKCS7_verify(token, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1) {
    why = "the reply's token does not verify: " + LibraryError();
    return {};
  }
  const std::vector<uint8_t> token_der = Der(token, i2d_PKCS7);
  // The signature is parsed afresh. Only the unauthenticated attributes change, so the signer's
  // signature over the authenticated ones still holds.
  const Pkcs7Ptr p7 = ReadPkcs7(signature);
  PKCS7_SIGNER_INFO* si = p7 ? OnlySigner(p7.get()) : nullptr;
  const StringPtr value(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
  const ObjectPtr type = Oid(kRfc3161Oid);
  X509_ATTRIBUTE* attribute = nullptr;
  if (si == nullptr || token_der.empty() || !value || !type ||
      ASN1_STRING_set(value.get(), token_der.data(), static_cast<int>(token_der.size())) != 1 ||
      (attribute = X509_ATTRIBUTE_create_by_OBJ(nullptr, type.get(), V_ASN1_SEQUENCE, value.get(),
                                                -1)) == nullptr) {
    why = "cannot add the time stamp: " + LibraryError();
    return {};
  }
  // X509at_add1_attr copies the attribute, so the local one is freed either way.
  const bool added = X509at_add1_attr(&si->unauth_attr, attribute) != nullptr;
  X509_ATTRIBUTE_free(attribute);
  std::vector<uint8_t> der = added ? Der(p7.get(), i2d_PKCS7) : std::vector<uint8_t>{};
  if (der.empty()) why = "cannot add the time stamp: " + LibraryError();
  return der;
}

// Each failed check returns at once with valid false and why set. Fields filled before the
// failure, such as signed_hash, keep their values.
SignatureCheck CheckSignature(std::span<const uint8_t> der, std::string_view trusted) {
  SignatureCheck check;
  ERR_clear_error();
  const unsigned char* p = der.data();
  const Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(std::min<size_t>(der.size(), LONG_MAX))));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
    ERR_clear_error();
    check.why = "the certificate table holds no PKCS#7 SignedData";
    return check;
  }
  // The signed content must be the indirect-data OID holding a SEQUENCE.
  PKCS7* inner = p7->d.sign->contents;
  const ObjectPtr indirect = Oid(kIndirectDataOid);
  if (inner == nullptr || OBJ_cmp(inner->type, indirect.get()) != 0 || inner->d.other == nullptr ||
      inner->d.other->type != V_ASN1_SEQUENCE) {
    check.why = "the signature does not sign Authenticode content (SpcIndirectDataContent)";
    return check;
  }
  // This string holds the whole SpcIndirectDataContent DER, tag included, as MakeSignature stored
  // it.
  const ASN1_STRING* sequence = inner->d.other->value.sequence;
  const std::span<const uint8_t> content(ASN1_STRING_get0_data(sequence),
                                         static_cast<size_t>(ASN1_STRING_length(sequence)));
  const unsigned char* q = content.data();
  const IndirectPtr indirect_data(spc::d2i_IndirectDataContent(
      nullptr, &q, static_cast<long>(content.size())));
  const ObjectPtr pe_image = Oid(kPeImageDataOid);
  if (!indirect_data || OBJ_cmp(indirect_data->data->type, pe_image.get()) != 0) {
    ERR_clear_error();
    check.why = "the signed content is not that of a PE image";
    return check;
  }
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  // Read-only pointers into indirect_data, valid while it lives.
  X509_SIG_get0(indirect_data->message_digest, &algorithm, &digest);
  const ASN1_OBJECT* algorithm_oid = nullptr;
  X509_ALGOR_get0(&algorithm_oid, nullptr, nullptr, algorithm);
  if (OBJ_obj2nid(algorithm_oid) != NID_sha256 ||
      ASN1_STRING_length(digest) != static_cast<int>(kImageHashSize)) {
    check.why = "the image hash is not SHA-256";
    return check;
  }
  // The digest length was checked just above, so this copies exactly 32 bytes.
  std::memcpy(check.signed_hash.data(), ASN1_STRING_get0_data(digest), kImageHashSize);

  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) {
    check.why = "the signature does not have exactly one signer";
    return check;
  }
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  // The content type attribute must name indirect data, or else PKCS7_verify's digest check would
  // cover content of another kind.
  const ASN1_TYPE* type_attribute = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
  if (type_attribute == nullptr || type_attribute->type != V_ASN1_OBJECT ||
      OBJ_cmp(type_attribute->value.object, indirect.get()) != 0) {
    check.why = "the signer's content type attribute is missing or names other content";
    return check;
  }
  const std::span<const uint8_t> value = ContentValue(content);
  // The content value is passed as the data PKCS7_verify digests and compares with the
  // messageDigest attribute, matching how MakeSignature computed it.
  const BioPtr data = MemoryBio(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  // The message digest and the signature over the attributes; the chain
  // below, apart, so that its purpose is code signing and not e-mail.
  if (value.empty() || !data ||
      PKCS7_verify(p7.get(), nullptr, nullptr, data.get(), nullptr, PKCS7_NOVERIFY) != 1) {
    check.why = "the signature does not verify: " + LibraryError();
    return check;
  }
  // With no extra certificates, the signer is looked up among the SignedData's certificates.
  // sk_X509_free releases only the stack, and signer stays owned by p7.
  STACK_OF(X509)* signer_certificates = PKCS7_get0_signers(p7.get(), nullptr, 0);
  X509* signer = sk_X509_num(signer_certificates) == 1 ? sk_X509_value(signer_certificates, 0)
                                                       : nullptr;
  sk_X509_free(signer_certificates);
  if (signer == nullptr) {
    check.why = "the signer's certificate is not in the signature";
    return check;
  }
  check.signer = Subject(signer);
  const ObjectPtr rfc3161 = Oid(kRfc3161Oid);
  // Only the presence of the RFC 3161 attribute is looked up; its token is not checked here.
  check.timestamped = X509at_get_attr_by_OBJ(si->unauth_attr, rfc3161.get(), -1) >= 0;
  if (!trusted.empty()) {
    const StorePtr store(X509_STORE_new());
    const BioPtr roots = MemoryBio(trusted);
    int count = 0;
    while (X509* c = roots ? PEM_read_bio_X509(roots.get(), nullptr, nullptr, nullptr) : nullptr) {
      // X509_STORE_add_cert takes its own reference, so c is freed each time. Only successful
      // additions count.
      count += X509_STORE_add_cert(store.get(), c) == 1 ? 1 : 0;
      X509_free(c);
    }
    ERR_clear_error();
    if (count == 0) {
      check.why = "the --ca file holds no PEM certificate";
      return check;
    }
    const StoreContextPtr context(X509_STORE_CTX_new());
    // The untrusted intermediates are the SignedData's certificates. The purpose is ANY, so no
    // e-mail purpose applies, and code signing is checked by CheckUsage after the chain.
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), signer, p7->d.sign->cert) != 1 ||
        X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY) != 1) {
      check.why = "cannot check the certificate chain: " + LibraryError();
      return check;
    }
    if (X509_verify_cert(context.get()) != 1) {
      check.why = std::string("the signer's certificate chain does not verify: ") +
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
      ERR_clear_error();
      return check;
    }
    if (std::string why = CheckUsage(signer); !why.empty()) {
      check.why = "the signer: " + why;
      return check;
    }
    check.chain_checked = true;
  }
  // Reached only once every check has passed. With an empty trusted string, chain_checked stays
  // false.
  check.valid = true;
  return check;
}

}  // namespace mlx::kit
