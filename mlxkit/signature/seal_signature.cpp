// Sealing a signature with OpenSSL: read as signature_asn1.h lays it out,
// replace the seal attribute, write it again.
#include "mlxkit/signature/seal_signature.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "mlxkit/signature/pe_security.h"
#include "mlxkit/signature/signature_asn1.h"

namespace mlx::kit {
namespace {

const ASN1_ITEM* ContentInfoItem() { return ASN1_ITEM_rptr(asn1::ContentInfo); }

struct ContentInfoFree {
  void operator()(asn1::ContentInfo* p) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(p), ContentInfoItem());
  }
};
using ContentInfoPtr = std::unique_ptr<asn1::ContentInfo, ContentInfoFree>;

struct ObjectFree {
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
struct AttributeFree {
  void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
};
struct TypeFree {
  void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
};
using AttributePtr = std::unique_ptr<X509_ATTRIBUTE, AttributeFree>;
using TypePtr = std::unique_ptr<ASN1_TYPE, TypeFree>;

// The search for an aligned length ends here; in practice it ends within
// eight steps (only a DER length growing by a byte can skip a remainder).
constexpr size_t kMostFiller = 1024;

struct Parsed {
  ContentInfoPtr info;
  size_t length = 0;
};

// A SignedData with exactly one signer info (as Authenticode has it), or
// null with the reason.
Parsed Parse(std::span<const uint8_t> signature, SealError& error) {
  Parsed parsed;
  error = SealError::kNotSignedData;
  const auto size = static_cast<long>(std::min<size_t>(signature.size(), LONG_MAX));
  const unsigned char* p = signature.data();
  parsed.info.reset(
      reinterpret_cast<asn1::ContentInfo*>(ASN1_item_d2i(nullptr, &p, size, ContentInfoItem())));
  if (!parsed.info || OBJ_obj2nid(parsed.info->content_type) != NID_pkcs7_signed ||
      parsed.info->content == nullptr) {
    parsed.info.reset();
    return parsed;
  }
  parsed.length = static_cast<size_t>(p - signature.data());
  if (OPENSSL_sk_num(parsed.info->content->signer_infos) != 1) {
    error = SealError::kSignerCount;
    parsed.info.reset();
    return parsed;
  }
  error = SealError::kNone;
  return parsed;
}

asn1::SignerInfo* Signer(const Parsed& parsed) {
  return static_cast<asn1::SignerInfo*>(OPENSSL_sk_value(parsed.info->content->signer_infos, 0));
}

std::vector<uint8_t> Encode(const asn1::ContentInfo* info) {
  unsigned char* out = nullptr;
  const int length =
      ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(info), &out, ContentInfoItem());
  if (length <= 0) return {};
  std::vector<uint8_t> bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

// An attribute kept raw, read as one.
AttributePtr AsAttribute(const ASN1_TYPE* raw) {
  if (raw->type != V_ASN1_SEQUENCE) return nullptr;
  const unsigned char* p = raw->value.sequence->data;
  return AttributePtr(d2i_X509_ATTRIBUTE(nullptr, &p, raw->value.sequence->length));
}

bool IsSeal(const ASN1_TYPE* raw, const ASN1_OBJECT* seal_type) {
  const AttributePtr attribute = AsAttribute(raw);
  return attribute && OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute.get()), seal_type) == 0;
}

// The seal attribute with `content_length` bytes of content (zeros, then the
// trailer), as a raw DER element of the attribute list.
TypePtr SealAttribute(const ASN1_OBJECT* seal_type, size_t content_length,
                      std::span<const uint8_t, kTrailerSize> trailer) {
  std::vector<uint8_t> content(content_length, 0);
  std::copy(trailer.begin(), trailer.end(), content.data() + (content_length - kTrailerSize));
  const AttributePtr attribute(X509_ATTRIBUTE_create_by_OBJ(
      nullptr, seal_type, V_ASN1_OCTET_STRING, content.data(), static_cast<int>(content.size())));
  if (!attribute) return nullptr;
  unsigned char* der = nullptr;
  const int length = i2d_X509_ATTRIBUTE(attribute.get(), &der);
  if (length <= 0) return nullptr;
  ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  TypePtr raw(ASN1_TYPE_new());
  const bool set = sequence != nullptr && raw && ASN1_STRING_set(sequence, der, length) == 1;
  OPENSSL_free(der);
  if (!set) {
    ASN1_STRING_free(sequence);
    return nullptr;
  }
  ASN1_TYPE_set(raw.get(), V_ASN1_SEQUENCE, sequence);
  return raw;
}

}  // namespace

SealedSignature SealSignature(std::span<const uint8_t> signature,
                              std::span<const uint8_t, kTrailerSize> trailer) {
  SealedSignature sealed;
  Parsed parsed = Parse(signature, sealed.error);
  if (sealed.error != SealError::kNone) return sealed;
  sealed.input_length = parsed.length;
  // Anything not in DER form would be written differently, and the signed
  // part of it would no longer match its signature.
  const auto input = signature.first(parsed.length);
  if (Encode(parsed.info.get()) != std::vector<uint8_t>(input.begin(), input.end())) {
    sealed.error = SealError::kNotDer;
    return sealed;
  }

  const std::unique_ptr<ASN1_OBJECT, ObjectFree> seal_type(OBJ_txt2obj(kSealAttributeOid, 1));
  asn1::SignerInfo* signer = Signer(parsed);
  if (signer->unauthenticated_attributes == nullptr) {
    signer->unauthenticated_attributes = sk_ASN1_TYPE_new_null();
  }
  STACK_OF(ASN1_TYPE)* attributes = signer->unauthenticated_attributes;
  if (!seal_type || attributes == nullptr) {
    sealed.error = SealError::kNoFit;
    return sealed;
  }
  for (int i = sk_ASN1_TYPE_num(attributes) - 1; i >= 0; --i) {
    if (IsSeal(sk_ASN1_TYPE_value(attributes, i), seal_type.get())) {
      ASN1_TYPE_free(sk_ASN1_TYPE_delete(attributes, i));
    }
  }
  // Each length is tried whole: a DER length that needs one more byte
  // (content, value set, attribute and every enclosing structure) moves the
  // total by more than one, so it is measured, not computed.
  for (size_t filler = 0; filler < kMostFiller; ++filler) {
    TypePtr seal = SealAttribute(seal_type.get(), kTrailerSize + filler, trailer);
    if (!seal || sk_ASN1_TYPE_push(attributes, seal.get()) <= 0) break;
    seal.release();
    std::vector<uint8_t> der = Encode(parsed.info.get());
    if (!der.empty() && (certificate::kHeaderSize + der.size()) % certificate::kAlignment == 0) {
      sealed.der = std::move(der);
      return sealed;
    }
    ASN1_TYPE_free(sk_ASN1_TYPE_pop(attributes));
  }
  sealed.error = SealError::kNoFit;
  return sealed;
}

std::optional<std::vector<std::string>> UnauthenticatedAttributeTypes(
    std::span<const uint8_t> signature) {
  SealError error = SealError::kNone;
  const Parsed parsed = Parse(signature, error);
  if (error != SealError::kNone) return std::nullopt;
  std::vector<std::string> types;
  const STACK_OF(ASN1_TYPE)* attributes = Signer(parsed)->unauthenticated_attributes;
  for (int i = 0; i < sk_ASN1_TYPE_num(attributes); ++i) {
    const AttributePtr attribute = AsAttribute(sk_ASN1_TYPE_value(attributes, i));
    if (!attribute) return std::nullopt;
    char text[128];
    const int length =
        OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(attribute.get()), 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return std::nullopt;
    types.emplace_back(text, static_cast<size_t>(length));
  }
  return types;
}

const char* DescribeSealError(SealError error) {
  switch (error) {
    case SealError::kNone:
      return "no error";
    case SealError::kNotSignedData:
      return "its certificate entry holds no PKCS#7 SignedData";
    case SealError::kSignerCount:
      return "its signature does not have exactly one signer";
    case SealError::kNotDer:
      return "its signature is not in DER form, so it cannot be written again unchanged";
    case SealError::kNoFit:
      return "no seal attribute size gives a certificate entry without padding";
  }
  return "unknown error";
}

}  // namespace mlx::kit
