// The ASN.1 templates of signature_asn1.h, for OpenSSL's encoder and decoder.
#include "mlxkit/signature/signature_asn1.h"

#include <openssl/asn1t.h>

#include <cstddef>

namespace mlx::kit::asn1 {

// The header declares only ContentInfo's item, so SignerInfo's and SignedData's items are declared
// here. The templates below name them before ASN1_SEQUENCE_END defines them: SignedData's SET OF
// uses SignerInfo, and ContentInfo's [0] EXPLICIT field uses SignedData. SignerInfo is declared
// before SignedData, and both before ContentInfo, which lets each template find the items it
// refers to.
DECLARE_ASN1_ITEM(SignerInfo)
DECLARE_ASN1_ITEM(SignedData)

ASN1_SEQUENCE(SignerInfo) = {
    ASN1_SIMPLE(SignerInfo, version, ASN1_ANY),
    ASN1_SIMPLE(SignerInfo, issuer_and_serial, ASN1_ANY),
    ASN1_SIMPLE(SignerInfo, digest_algorithm, ASN1_ANY),
    ASN1_IMP_SEQUENCE_OF_OPT(SignerInfo, authenticated_attributes, ASN1_ANY, 0),
    ASN1_SIMPLE(SignerInfo, digest_encryption_algorithm, ASN1_ANY),
    ASN1_SIMPLE(SignerInfo, encrypted_digest, ASN1_ANY),
    ASN1_IMP_SEQUENCE_OF_OPT(SignerInfo, unauthenticated_attributes, ASN1_ANY, 1),
} ASN1_SEQUENCE_END(SignerInfo)

ASN1_SEQUENCE(SignedData) = {
    ASN1_SIMPLE(SignedData, version, ASN1_ANY),
    ASN1_SIMPLE(SignedData, digest_algorithms, ASN1_ANY),
    ASN1_SIMPLE(SignedData, content_info, ASN1_ANY),
    ASN1_IMP_SEQUENCE_OF_OPT(SignedData, certificates, ASN1_ANY, 0),
    ASN1_IMP_SEQUENCE_OF_OPT(SignedData, crls, ASN1_ANY, 1),
    ASN1_SET_OF(SignedData, signer_infos, SignerInfo),
} ASN1_SEQUENCE_END(SignedData)

ASN1_SEQUENCE(ContentInfo) = {
    ASN1_SIMPLE(ContentInfo, content_type, ASN1_OBJECT),
    ASN1_EXP(ContentInfo, content, SignedData, 0),
} ASN1_SEQUENCE_END(ContentInfo)

}  // namespace mlx::kit::asn1
