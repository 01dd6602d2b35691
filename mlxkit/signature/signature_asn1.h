// An Authenticode signature (PKCS#7 ContentInfo with SignedData) as OpenSSL's
// template encoder reads and writes it for sealing: every part is kept as its
// raw DER, and attribute and certificate lists are read as SEQUENCE OF. With
// their implicit tags that encodes the same bytes as the SET OF they are, but
// keeps their order when written again (OpenSSL's own PKCS7 type sorts the
// unauthenticated attributes, which would move the seal away from the end).
#pragma once

#include <openssl/asn1.h>
#include <openssl/safestack.h>

namespace mlx::kit::asn1 {

struct SignerInfo {
  ASN1_TYPE* version;
  ASN1_TYPE* issuer_and_serial;
  ASN1_TYPE* digest_algorithm;
  STACK_OF(ASN1_TYPE) * authenticated_attributes;  // [0] IMPLICIT, optional
  ASN1_TYPE* digest_encryption_algorithm;
  ASN1_TYPE* encrypted_digest;
  STACK_OF(ASN1_TYPE) * unauthenticated_attributes;  // [1] IMPLICIT, optional
};

struct SignedData {
  ASN1_TYPE* version;
  ASN1_TYPE* digest_algorithms;
  ASN1_TYPE* content_info;             // SpcIndirectDataContent: what is signed
  STACK_OF(ASN1_TYPE) * certificates;  // [0] IMPLICIT, optional
  STACK_OF(ASN1_TYPE) * crls;          // [1] IMPLICIT, optional
  OPENSSL_STACK* signer_infos;         // SET OF SignerInfo
};

struct ContentInfo {
  ASN1_OBJECT* content_type;  // pkcs7-signedData
  SignedData* content;        // [0] EXPLICIT
};

DECLARE_ASN1_ITEM(ContentInfo)

}  // namespace mlx::kit::asn1
