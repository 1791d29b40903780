/*
 * Does elliptic-curve point arithmetic and ECDSA over a table of named curves, plus the small DER
 * reader and writer that signatures need. CreateFromParameters picks a table row and its class;
 * the row's constructor fills the domain fields and calls Prepare, which builds the prime-field or
 * binary-field arithmetic and notes whether dedicated P-256 or P-384 code fits. Multiply, Sign and
 * Verify try that dedicated code first and fall back to signed-digit multiplication. Prepare must
 * run again after the field, coefficients or order change. In a TScECPointBI, Z = 1 means affine
 * and Z = 0 infinity.
 */
#include "Crypto/ScECCryptography.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Crypto/ScASN1.h"
#include "Crypto/ScECCryptographyP256.h"
#include "Crypto/ScECCryptographyP384.h"
#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// The curve table (SEC 2 domain parameters; x25519 carries the RFC 7748/8032 values)

namespace {

// GetECParameters indexes this table with the enum value and does not compare the row's name, so
// the rows must stay in the order of TScECName. Numbers are big-endian hex without leading zeros.
// Size is the byte length of a coordinate: 521 bits give 66. For F2m rows the first number is the
// reduction polynomial, one bit per power of x: sect163k1 ends in C9, so it is x^163 + x^7 + x^6 +
// x^3 + 1 and its elements take 21 bytes.
const TScECParameters kCurves[kECNameCount] = {
    {TScECName::x25519, TScECCurveKind::X25519, 32, "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED", "76D06", "0",
     "216936D3CD6E53FEC0A4E231FDD6DC5C692CC7609525A7B2C9562D608F25D51A",
     "6666666666666666666666666666666666666666666666666666666666666658",
     "1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED", "1.3.101.110", "ssh-ed25519"},
    {TScECName::secp160r1, TScECCurveKind::Fp, 20, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7FFFFFFC", "1C97BEFC54BD7A8B65ACF89F81D4D4ADC565FA45",
     "4A96B5688EF573284664698968C38BB913CBFC82", "23A628553168947D59DCC912042351377AC5FB32",
     "100000000000000000001F4C8F927AED3CA752257", "1.3.132.0.8", "1.3.132.0.8"},
    {TScECName::secp160r2, TScECCurveKind::Fp, 20, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFAC73",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFAC70", "B4E134D3FB59EB8BAB57274904664D5AF50388BA",
     "52DCB034293A117E1F4FF11B30F7199D3144CE6D", "FEAFFEF2E331F296E071FA0DF9982CFEA7D43F2E",
     "100000000000000000000351EE786A818F3A1A16B", "1.3.132.0.30", "1.3.132.0.30"},
    {TScECName::secp160k1, TScECCurveKind::Fp, 20, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFAC73", "0", "7",
     "3B4C382CE37AA192A4019E763036F4F5DD4D7EBB", "938CF935318FDCED6BC28286531733C3F03C4FEE",
     "100000000000000000001B8FA16DFAB9ACA16B6B3", "1.3.132.0.9", "1.3.132.0.9"},
    {TScECName::secp192r1, TScECCurveKind::Fp, 24, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFC", "64210519E59C80E70FA7E9AB72243049FEB8DEECC146B9B1",
     "188DA80EB03090F67CBF20EB43A18800F4FF0AFD82FF1012", "7192B95FFC8DA78631011ED6B24CDD573F977A11E794811",
     "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831", "1.2.840.10045.3.1.1", "nistp192"},
    {TScECName::secp192k1, TScECCurveKind::Fp, 24, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFEE37", "0", "3",
     "DB4FF10EC057E9AE26B07D0280B7F4341DA5D1B1EAE06C7D", "9B2F2F6D9C5628A7844163D015BE86344082AA88D95E2F9D",
     "FFFFFFFFFFFFFFFFFFFFFFFE26F2FC170F69466A74DEFD8D", "1.3.132.0.31", "1.3.132.0.31"},
    {TScECName::secp224r1, TScECCurveKind::Fp, 28, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFE",
     "B4050A850C04B3ABF54132565044B0B7D7BFD8BA270B39432355FFB4",
     "B70E0CBD6BB4BF7F321390B94A03C1D356C21122343280D6115C1D21",
     "BD376388B5F723FB4C22DFE6CD4375A05A07476444D5819985007E34",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFF16A2E0B8F03E13DD29455C5C2A3D", "1.3.132.0.33", "nistp224"},
    {TScECName::secp224k1, TScECCurveKind::Fp, 28, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFE56D", "0", "5",
     "A1455B334DF099DF30FC28A169A467E9E47075A90F7E650EB6B7A45C",
     "7E089FED7FBA344282CAFBD6F7E319F7C0B0BD59E2CA4BDB556D61A5",
     "10000000000000000000000000001DCE8D2EC6184CAF0A971769FB1F7", "1.3.132.0.32", "1.3.132.0.32"},
    {TScECName::secp256r1, TScECCurveKind::Fp, 32, "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551", "1.2.840.10045.3.1.7", "nistp256"},
    {TScECName::secp256k1, TScECCurveKind::Fp, 32, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F", "0",
     "7", "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798",
     "483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", "1.3.132.0.10", "1.3.132.0.10"},
    {TScECName::secp384r1, TScECCurveKind::Fp, 48,
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC",
     "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF",
     "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7",
     "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973",
     "1.3.132.0.34", "nistp384"},
    {TScECName::secp521r1, TScECCurveKind::Fp, 66,
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFF",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
     "FFFFFFFFFFFFFFFFFFFFC",
     "51953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C"
     "34F1EF451FD46B503F00",
     "C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A"
     "429BF97E7E31C2E5BD66",
     "11839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013FAD0761353C7086A27"
     "2C24088BE94769FD16650",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899"
     "C47AEBB6FB71E91386409",
     "1.3.132.0.35", "nistp521"},
    {TScECName::sect163r1, TScECCurveKind::F2m, 21, "800000000000000000000000000000000000000C9",
     "7B6882CAAEFA84F9554FF8428BD88E246D2782AE2", "713612DCDDCB40AAB946BDA29CA91F73AF958AFD9",
     "369979697AB43897789566789567F787A7876A654", "435EDB42EFAFB2989D51FEFCE3C80988F41FF883",
     "3FFFFFFFFFFFFFFFFFFFF48AAB689C29CA710279B", "1.3.132.0.2", "1.3.132.0.2"},
    {TScECName::sect163r2, TScECCurveKind::F2m, 21, "800000000000000000000000000000000000000C9", "1",
     "20A601907B8C953CA1481EB10512F78744A3205FD", "3F0EBA16286A2D57EA0991168D4994637E8343E36",
     "D51FBC6C71A0094FA2CDD545B11C5C0C797324F1", "40000000000000000000292FE77E70C12A4234C33", "1.3.132.0.15",
     "1.3.132.0.15"},
    {TScECName::sect163k1, TScECCurveKind::F2m, 21, "800000000000000000000000000000000000000C9", "1", "1",
     "2FE13C0537BBC11ACAA07D793DE4E6D5E5C94EEE8", "289070FB05D38FF58321F2E800536D538CCDAA3D9",
     "4000000000000000000020108A2E0CC0D99F8A5EF", "1.3.132.0.1", "nistk163"},
    {TScECName::sect193r1, TScECCurveKind::F2m, 25, "2000000000000000000000000000000000000000000008001",
     "17858FEB7A98975169E171F77B4087DE098AC8A911DF7B01", "FDFB49BFE6C3A89FACADAA7A1E5BBC7CC1C2E5D831478814",
     "1F481BC5F0FF84A74AD6CDF6FDEF4BF6179625372D8C0C5E1", "25E399F2903712CCF3EA9E3A1AD17FB0B3201B6AF7CE1B05",
     "1000000000000000000000000C7F34A778F443ACC920EBA49", "1.3.132.0.24", "1.3.132.0.24"},
    {TScECName::sect193r2, TScECCurveKind::F2m, 25, "2000000000000000000000000000000000000000000008001",
     "163F35A5137C2CE3EA6ED8667190B0BC43ECD69977702709B", "C9BB9E8927D4D64C377E2AB2856A5B16E3EFB7F61D4316AE",
     "D9B67D192E0367C803F39E1A7E82CA14A651350AAE617E8F", "1CE94335607C304AC29E7DEFBD9CA01F596F927224CDECF6C",
     "10000000000000000000000015AAB561B005413CCD4EE99D5", "1.3.132.0.25", "1.3.132.0.25"},
    {TScECName::sect233r1, TScECCurveKind::F2m, 30, "20000000000000000000000000000000000000004000000000000000001", "1",
     "66647EDE6C332C7F8C0923BB58213B333B20E9CE4281FE115F7D8F90AD",
     "FAC9DFCBAC8313BB2139F1BB755FEF65BC391F8B36F8F8EB7371FD558B",
     "1006A08A41903350678E58528BEBF8A0BEFF867A7CA36716F7E01F81052",
     "1000000000000000000000000000013E974E72F8A6922031D2603CFE0D7", "1.3.132.0.27", "nistb233"},
    {TScECName::sect233k1, TScECCurveKind::F2m, 30, "20000000000000000000000000000000000000004000000000000000001", "0",
     "1", "17232BA853A7E731AF129F22FF4149563A419C26BF50A4C9D6EEFAD6126",
     "1DB537DECE819B7F70F555A67C427A8CD9BF18AEB9B56E0C11056FAE6A3",
     "8000000000000000000000000000069D5BB915BCD46EFB1AD5F173ABDF", "1.3.132.0.26", "nistk233"},
    {TScECName::sect239k1, TScECCurveKind::F2m, 30, "800000000000000000004000000000000000000000000000000000000001", "0",
     "1", "29A0B6A887A983E9730988A68727A8B2D126C44CC2CC7B2A6555193035DC",
     "76310804F12E549BDB011C103089E73510ACB275FC312A5DC6B76553F0CA",
     "2000000000000000000000000000005A79FEC67CB6E91F1C1DA800E478A5", "1.3.132.0.3", "1.3.132.0.3"},
    {TScECName::sect283r1, TScECCurveKind::F2m, 36,
     "800000000000000000000000000000000000000000000000000000000000000000010A1", "1",
     "27B680AC8B8596DA5A4AF8A19A0303FCA97FD7645309FA2A581485AF6263E313B79A2F5",
     "5F939258DB7DD90E1934F8C70B0DFEC2EED25B8557EAC9C80E2E198F8CDBECD86B12053",
     "3676854FE24141CB98FE6D4B20D02B4516FF702350EDDB0826779C813F0DF45BE8112F4",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEF90399660FC938A90165B042A7CEFADB307", "1.3.132.0.17", "1.3.132.0.17"},
    {TScECName::sect283k1, TScECCurveKind::F2m, 36,
     "800000000000000000000000000000000000000000000000000000000000000000010A1", "0", "1",
     "503213F78CA44883F1A3B8162F188E553CD265F23C1567A16876913B0C2AC2458492836",
     "1CCDA380F1C9E318D90F95D07E5426FE87E45C0E8184698E45962364E34116177DD2259",
     "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE9AE2ED07577265DFF7F94451E061E163C61", "1.3.132.0.16", "nistk283"},
    {TScECName::sect409r1, TScECCurveKind::F2m, 52,
     "2000000000000000000000000000000000000000000000000000000000000000000000000000000008000000000000000000001", "1",
     "21A5C2C8EE9FEB5C4B9A753B7B476B7FD6422EF1F3DD674761FA99D6AC27C8A9A197B272822F6CD57A55AA4F50AE317B13545F",
     "15D4860D088DDB3496B0C6064756260441CDE4AF1771D4DB01FFE5B34E59703DC255A868A1180515603AEAB60794E54BB7996A7",
     "61B1CFAB6BE5F32BBFA78324ED106A7636B9C5A7BD198D0158AA4F5488D08F38514F1FDF4B4F40D2181B3681C364BA0273C706",
     "10000000000000000000000000000000000000000000000000001E2AAD6A612F33307BE5FA47C3C9E052F838164CD37D9A21173",
     "1.3.132.0.37", "nistb409"},
    {TScECName::sect409k1, TScECCurveKind::F2m, 52,
     "2000000000000000000000000000000000000000000000000000000000000000000000000000000008000000000000000000001", "0",
     "1", "60F05F658F49C1AD3AB1890F7184210EFD0987E307C84C27ACCFB8F9F67CC2C460189EB5AAAA62EE222EB1B35540CFE9023746",
     "1E369050B7C4E42ACBA1DACBF04299C3460782F918EA427E6325165E9EA10E3DA5F6C42E9C55215AA9CA27A5863EC48D8E0286B",
     "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE5F83B2D4EA20400EC4557D5ED3E3E7CA5B4B5C83B8E01E5FCF",
     "1.3.132.0.36", "nistk409"},
    {TScECName::sect571r1, TScECCurveKind::F2m, 72,
     "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000425",
     "1",
     "2F40E7E2221F295DE297117B7F3D62F5C6A97FFCB8CEFF1CD6BA8CE4A9A18AD84FFABBD8EFA59332BE7AD6756A66E294AFD185A78FF12A"
     "A520E4DE739BACA0C7FFEFF7F2955727A",
     "303001D34B856296C16C0D40D3CD7750A93D1D2955FA80AA5F40FC8DB7B2ABDBDE53950F4C0D293CDD711A35B67FB1499AE60038614F13"
     "94ABFA3B4C850D927E1E7769C8EEC2D19",
     "37BF27342DA639B6DCCFFFEB73D69D78C6C27A6009CBBCA1980F8533921E8A684423E43BAB08A576291AF8F461BB2A8B3531D2F0485C19"
     "B16E2F1516E23DD3C1A4827AF1B8AC15B",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE661CE18FF55987308059B186823851EC7DD9CA"
     "1161DE93D5174D66E8382E9BB2FE84E47",
     "1.3.132.0.39", "1.3.132.0.39"},
    {TScECName::sect571k1, TScECCurveKind::F2m, 72,
     "80000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000425",
     "0",
     "1",
     "26EB7A859923FBC82189631F8103FE4AC9CA2970012D5D46024804801841CA44370958493B205E647DA304DB4CEB08CBBD1BA39494776F"
     "B988B47174DCA88C7E2945283A01C8972",
     "349DC807F4FBF374F4AEADE3BCA95314DD58CEC9F307A54FFC61EFC006D8A2C9D4979C0AC44AEA74FBEBBB9F772AEDCB620B01A7BA7AF1"
     "B320430C8591984F601CD4C143EF1C7A3",
     "20000000000000000000000000000000000000000000000000000000000000000000000131850E1F19A63E4B391A8DB917F4138B630D84"
     "BE5D639381E91DEB45CFE778F637C1001",
     "1.3.132.0.38", "nistt571"},
};

// Indexed by the enum value like kCurves, so a curve added to one array must take the same
// position in the other.
const char* const kCurveNames[kECNameCount] = {
    "x25519",    "secp160r1", "secp160r2", "secp160k1", "secp192r1", "secp192k1", "secp224r1",
    "secp224k1", "secp256r1", "secp256k1", "secp384r1", "secp521r1", "sect163r1", "sect163r2",
    "sect163k1", "sect193r1", "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1",
    "sect283k1", "sect409r1", "sect409k1", "sect571r1", "sect571k1"};

// Parses the table's hex on each call. Callers keep the result where it is needed often, as the
// constructors do.
TBigInteger HexValue(const char* s) { return TBigInteger::CreateFromString(s, 16); }

// Marked noreturn, so the Assign methods can use the pointer after their null check without
// another branch.
[[noreturn]] void RaiseAssign(const char* source, const char* target) {
  throw EScError::CreateFmt(seAssignError, source, target);
}

}  // namespace

// Returns a reference into the static table, which stays valid for the life of the program. The
// cast to size_t turns a negative enum value into a huge index, so one comparison refuses both
// ends of the range.
const TScECParameters& GetECParameters(TScECName name) {
  auto i = static_cast<size_t>(name);
  if (i >= static_cast<size_t>(kECNameCount)) throw EScError(seInvalidInputArgs);
  return kCurves[i];
}

// Has the same range check as GetECParameters, since a value outside the enum would read past the
// array.
const char* ECNameText(TScECName name) {
  auto i = static_cast<size_t>(name);
  if (i >= static_cast<size_t>(kECNameCount)) throw EScError(seInvalidInputArgs);
  return kCurveNames[i];
}

// ---------------------------------------------------------------------------
// Points and scalars

void TScECPointBI::Assign(const TScCustomECPoint& source) {
  // A point of another representation gives null here and raises seAssignError with both class
  // names. Nothing of the target has changed by then.
  auto* s = dynamic_cast<const TScECPointBI*>(&source);
  if (!s) RaiseAssign(source.ClassName(), ClassName());
  if (s != this) *this = *s;
}

// Compares the stored triple, not the point it stands for. The same point with two different Z
// values is unequal, and so are two points at infinity whose leftover X or Y differ. Bring both to
// affine form first when geometric equality is meant.
bool TScECPointBI::IsEqual(const TScCustomECPoint& other) const {
  auto* o = dynamic_cast<const TScECPointBI*>(&other);
  return o && X.Equals(o->X) && Y.Equals(o->Y) && Z.Equals(o->Z);
}

// Takes the first 32 bytes of longer input. Shorter input is not copied at all and raises nothing,
// so a caller that needs to know must check the length itself.
T32BytesField::T32BytesField(std::span<const uint8_t> data) {
  if (data.size() >= 32) std::copy(data.begin(), data.begin() + 32, Data.begin());
}

// The bytes may be a private scalar. Writing through a volatile pointer keeps the compiler from
// dropping stores to an object that is about to die.
T32BytesField::~T32BytesField() {
  volatile uint8_t* p = Data.data();
  for (size_t i = 0; i < Data.size(); ++i) p[i] = 0;
}

// Unlike T32BytesField, this insists on exactly 32 bytes: 31 and 33 both raise.
TScECPointX25519::TScECPointX25519(std::span<const uint8_t> data) {
  if (data.size() != 32) throw EScError(seWrongECPointFormat);
  std::copy(data.begin(), data.end(), Data.begin());
}

// Accepts another X25519 point only. No self-assignment check is needed, as copying the array onto
// itself changes nothing.
void TScECPointX25519::Assign(const TScCustomECPoint& source) {
  auto* s = dynamic_cast<const TScECPointX25519*>(&source);
  if (!s) RaiseAssign(source.ClassName(), ClassName());
  Data = s->Data;
}

// A point of another class is unequal rather than an error.
bool TScECPointX25519::IsEqual(const TScCustomECPoint& other) const {
  auto* o = dynamic_cast<const TScECPointX25519*>(&other);
  return o && o->Data == Data;
}

// ---------------------------------------------------------------------------
// Base class

std::unique_ptr<TScCustomECCryptography> TScCustomECCryptography::CreateFromParameters(TScECName name) {
  // An unknown name raises here, before anything is allocated. The x25519 class takes no row,
  // because its constants are not read from the table at this point; the other two copy what they
  // need from it.
  const TScECParameters& row = GetECParameters(name);
  std::unique_ptr<TScCustomECCryptography> result;
  switch (row.CryptographyClass) {
    case TScECCurveKind::Fp: result = std::make_unique<TScECCryptographyFp>(row); break;
    case TScECCurveKind::F2m: result = std::make_unique<TScECCryptographyF2m>(row); break;
    default: result = std::make_unique<TScECCryptographyX25519>(); break;
  }
  return result;
}

// Default for a curve class that does not take a big-integer scalar. A class overrides the
// overload for its own scalar type, and the other one keeps raising.
std::unique_ptr<TScCustomECPoint> TScCustomECCryptography::MultiplyPoint(const TScCustomECPoint&,
                                                                         const TBigInteger&) const {
  throw EScError(seInvalidInputArgs);
}

// Counterpart for the 32-byte scalar; TScECCryptographyBI works with big integers and does not
// define this one in its code here.
std::unique_ptr<TScCustomECPoint> TScCustomECCryptography::MultiplyPoint(const TScCustomECPoint&,
                                                                         const T32BytesField&) const {
  throw EScError(seInvalidInputArgs);
}

std::unique_ptr<TScCustomECPoint> TScCustomECCryptography::DecodePoint(std::span<const uint8_t> data, int32_t offset,
                                                                       int32_t count) const {
  // The sum is taken in 64 bits because two int32_t values can overflow: offset 2147483647 with
  // count 1 would otherwise wrap to a negative number and pass the comparison.
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(data.size()))
    throw EScError(seWrongECPointFormat);
  return DecodePoint(data.subspan(static_cast<size_t>(offset), static_cast<size_t>(count)));
}

// Pads on the left, since GetBytes drops leading zeros: the value 5 with FSize 32 becomes 31 zero
// bytes and 05. A value longer than FSize comes back at its own length, not cut.
std::vector<uint8_t> TScCustomECCryptography::EncodeFieldElement(const TBigInteger& value) const {
  std::vector<uint8_t> bytes = value.GetBytes();
  if (static_cast<int32_t>(bytes.size()) < FSize) bytes.insert(bytes.begin(), static_cast<size_t>(FSize) - bytes.size(), 0);
  return bytes;
}

// ---------------------------------------------------------------------------
// Point arithmetic

class TScECPointArith {
 public:
  virtual ~TScECPointArith() = default;
  virtual void Negate(TScECPointBI& p) const = 0;
  // r may be the same object as p or q: both implementations finish reading the operands before
  // they store the result. The result may have a Z other than 1. Over binary fields with a of 0 or
  // 1, q must be affine when neither operand is infinity.
  virtual void Add(const TScECPointBI& p, const TScECPointBI& q, TScECPointBI& r) const = 0;
  virtual void Double(const TScECPointBI& p, TScECPointBI& r) const = 0;
  // Works in place, does nothing when Z is already 1, and raises sePointInfinitive when Z is 0.
  virtual void ToAffine(TScECPointBI& p) const = 0;
  // Reads X and Y alone, so the point must be affine. Coordinates are reduced into the field
  // first, which means a value outside the field can still satisfy the equation; CoordinateInRange
  // is the separate test for that.
  virtual bool IsOnCurve(const TScECPointBI& p) const = 0;
  virtual bool CoordinateInRange(const TBigInteger& v) const = 0;
  // digits: the recoded scalar; the result is affine (EScError 221 at infinity).
  virtual TScECPointBI Multiply(const TScECPointBI& p, const std::vector<int32_t>& digits) const = 0;
};

namespace {

// ---- Prime fields: Montgomery arithmetic on fixed-size limb arrays, Jacobian points.

constexpr size_t kMaxLimbs = 17;  // 521 bits

// A field element in 32-bit limbs, lowest first. Arithmetic keeps values fully reduced below p, so
// each element has one representation, which IsZero and Eq depend on. Unless noted otherwise the
// value is in Montgomery form, x R mod p with R = 2^(32k).
struct TFe {
  uint32_t v[kMaxLimbs] = {};  // only the low k limbs are used
};

// Jacobian coordinates: the affine point is x = X / Z^2, y = Y / Z^3, and Z = 0 is infinity
// whatever X and Y hold. They spare a field inversion per addition; one inversion at the end, in
// JToAffine, is enough.
struct TJPoint {
  TFe X, Y, Z;
};

// Callers pass plain big integers; ToJ turns them into Montgomery form on entry and FromJ or
// FromMont turns them back. The object holds its own copy of the prime and derived constants, so
// it does not follow later changes to the curve's fields.
class TFpArith final : public TScECPointArith {
 public:
  TFpArith(const TBigInteger& p, const TBigInteger& a, const TBigInteger& b) : FPrime(p) {
    // Montgomery reduction needs an odd modulus, because p must be invertible modulo 2^32. Three
    // bits rule out 3, for which the doubling formula with its 3 X^2 term does not hold. The limb
    // limit protects the fixed arrays.
    if (p.IsNegative() || !p.IsOdd() || p.BitCount() < 3 || p.Limbs().size() > kMaxLimbs)
      throw EScError(seWrongEllipticCurvesParameters);
    k = p.Limbs().size();
    FP = Raw(p);
    // Newton's iteration for the inverse of the lowest limb modulo 2^32. The start value 1 is
    // right in one bit since p is odd, and each round doubles the number of right bits: 1, 2, 4,
    // 8, 16, 32. For a lowest limb of FFFFFFFF, inv runs 1, 3, 15, 255, 65535, 4294967295.
    uint32_t inv = 1;
    for (int i = 0; i < 5; ++i) inv *= 2u - FP.v[0] * inv;
    // The negated inverse, so that adding m p, not subtracting it, clears the lowest limb in Mul.
    // For the lowest limb FFFFFFFF it is 1.
    n0inv = 0u - inv;
    TBigInteger r = TBigInteger::CreateFromInt(1).ShiftLeft(static_cast<int32_t>(32 * k));
    // R mod p, which is the number 1 in Montgomery form.
    FOne = Raw(r.Modulo(p));
    // R^2 mod p must be set before the first ToMont below, which multiplies by it.
    FR2 = Raw(r.Multiply(r).Modulo(p));
    FA = ToMont(a);
    FB = ToMont(b);
  }

  // ---- field
  TFe Raw(const TBigInteger& x) const {
    // Copies limbs without reducing or converting. Limbs past the array are dropped, so callers
    // pass p itself or a value already reduced modulo p.
    TFe r{};
    const auto& l = x.Limbs();
    for (size_t i = 0; i < l.size() && i < kMaxLimbs; ++i) r.v[i] = l[i];
    return r;
  }
  // Mul divides by R, so multiplying by R^2 leaves x R mod p. The reduction first brings x below
  // p, as Mul requires.
  TFe ToMont(const TBigInteger& x) const {
    TFe t = Raw(x.Modulo(FPrime));
    TFe r;
    Mul(r, t, FR2);
    return r;
  }
  // Multiplying by a plain 1, not by FOne, divides by R once and so takes the factor back out.
  TBigInteger FromMont(const TFe& x) const {
    TFe one{};
    one.v[0] = 1;
    TFe r;
    Mul(r, x, one);
    return TBigInteger::CreateFromLimbs(std::span<const uint32_t>(r.v, k));
  }
  // Montgomery multiplication (CIOS); the limb count is a template argument for the
  // common field sizes so that the loops unroll.
  template <size_t K>
  void MulK(TFe& r, const TFe& a, const TFe& b) const {
    // The running sum needs K limbs and two more for carries. With both inputs below p it stays
    // below 2p after each round, which is why one subtraction at the end is enough. Because the
    // sum is local, r may be a or b.
    uint32_t t[K + 2] = {};
    for (size_t i = 0; i < K; ++i) {
      uint64_t c = 0;
      const uint64_t bi = b.v[i];
      for (size_t j = 0; j < K; ++j) {
        // This cannot overflow: with L = 2^32 - 1, the largest value is L + L * L + L, exactly
        // 2^64 - 1.
        uint64_t s = t[j] + a.v[j] * bi + c;
        t[j] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      uint64_t s = static_cast<uint64_t>(t[K]) + c;
      t[K] = static_cast<uint32_t>(s);
      t[K + 1] = static_cast<uint32_t>(s >> 32);
      // m is chosen so that t + m p is divisible by 2^32. The product wraps modulo 2^32 on
      // purpose, as just its low half matters.
      const uint64_t m = static_cast<uint32_t>(t[0] * n0inv);
      // The low 32 bits of this sum are zero by the choice of m, so only the carry is kept. The
      // loop below stores limb j at j - 1, which performs the division by 2^32.
      s = t[0] + m * FP.v[0];
      c = s >> 32;
      for (size_t j = 1; j < K; ++j) {
        s = t[j] + m * FP.v[j] + c;
        t[j - 1] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      s = static_cast<uint64_t>(t[K]) + c;
      t[K - 1] = static_cast<uint32_t>(s);
      t[K] = t[K + 1] + static_cast<uint32_t>(s >> 32);
    }
    // A nonzero top limb means the value is 2^(32K) or more and hence above p, even if the lower
    // limbs alone look smaller than p.
    CondSubP(r, t, t[K] != 0);
  }
  // The cases are the limb counts of 160, 192, 224, 256, 384 and 521-bit primes. Another size,
  // such as 9 limbs, still works through MulGeneric.
  void Mul(TFe& r, const TFe& a, const TFe& b) const {
    switch (k) {
      case 5: MulK<5>(r, a, b); break;
      case 6: MulK<6>(r, a, b); break;
      case 7: MulK<7>(r, a, b); break;
      case 8: MulK<8>(r, a, b); break;
      case 12: MulK<12>(r, a, b); break;
      case 17: MulK<17>(r, a, b); break;
      default: MulGeneric(r, a, b); break;
    }
  }
  // The same steps as MulK with the limb count read at run time. A change to one must be made in
  // the other, or results would depend on the field size.
  void MulGeneric(TFe& r, const TFe& a, const TFe& b) const {
    uint32_t t[kMaxLimbs + 2] = {};
    for (size_t i = 0; i < k; ++i) {
      uint64_t c = 0;
      const uint64_t bi = b.v[i];
      for (size_t j = 0; j < k; ++j) {
        uint64_t s = t[j] + a.v[j] * bi + c;
        t[j] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      uint64_t s = static_cast<uint64_t>(t[k]) + c;
      t[k] = static_cast<uint32_t>(s);
      t[k + 1] = static_cast<uint32_t>(s >> 32);
      const uint64_t m = static_cast<uint32_t>(t[0] * n0inv);
      s = t[0] + m * FP.v[0];
      c = s >> 32;
      for (size_t j = 1; j < k; ++j) {
        s = t[j] + m * FP.v[j] + c;
        t[j - 1] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
      s = static_cast<uint64_t>(t[k]) + c;
      t[k - 1] = static_cast<uint32_t>(s);
      t[k] = t[k + 1] + static_cast<uint32_t>(s >> 32);
    }
    CondSubP(r, t, t[k] != 0);
  }
  void Sqr(TFe& r, const TFe& a) const { Mul(r, a, a); }
  // r := t - p when t >= p (or when the carry limb is set), else t.
  void CondSubP(TFe& r, const uint32_t* t, bool carry) const {
    uint32_t d[kMaxLimbs];
    int64_t borrow = 0;
    for (size_t j = 0; j < k; ++j) {
      // Signed 64-bit arithmetic shows the borrow as a negative x, while the cast keeps the right
      // low 32 bits.
      int64_t x = static_cast<int64_t>(t[j]) - FP.v[j] - borrow;
      d[j] = static_cast<uint32_t>(x);
      borrow = x < 0 ? 1 : 0;
    }
    // Without a carry, no final borrow means t >= p and the difference is wanted; t = p therefore
    // becomes 0, not p. With a carry the borrow is expected and cancels against it.
    bool useD = carry || borrow == 0;
    for (size_t j = 0; j < k; ++j) r.v[j] = useD ? d[j] : t[j];
  }
  // Both inputs are below p, so the sum is below 2p. For primes that fill their top limb it can
  // exceed 32k bits, and the carry tells CondSubP so.
  void Add(TFe& r, const TFe& a, const TFe& b) const {
    uint32_t t[kMaxLimbs];
    uint64_t c = 0;
    for (size_t j = 0; j < k; ++j) {
      uint64_t s = static_cast<uint64_t>(a.v[j]) + b.v[j] + c;
      t[j] = static_cast<uint32_t>(s);
      c = s >> 32;
    }
    CondSubP(r, t, c != 0);
  }
  // Limb j of both operands is read before limb j of r is written, so r may be a or b; JNegate
  // relies on this. Both inputs must be below p.
  void Sub(TFe& r, const TFe& a, const TFe& b) const {
    int64_t borrow = 0;
    for (size_t j = 0; j < k; ++j) {
      int64_t x = static_cast<int64_t>(a.v[j]) - b.v[j] - borrow;
      r.v[j] = static_cast<uint32_t>(x);
      borrow = x < 0 ? 1 : 0;
    }
    // A borrow means a < b and r holds a - b + 2^(32k). Adding p brings it into range, and the
    // final carry is dropped because it cancels the wrapped power. Modulo 7, 2 - 5 becomes -3 + 7
    // = 4.
    if (borrow) {
      uint64_t c = 0;
      for (size_t j = 0; j < k; ++j) {
        uint64_t s = static_cast<uint64_t>(r.v[j]) + FP.v[j] + c;
        r.v[j] = static_cast<uint32_t>(s);
        c = s >> 32;
      }
    }
  }
  // Valid because zero is stored as 0 and not as p. Zero is the same in plain and Montgomery form.
  bool IsZero(const TFe& a) const {
    uint32_t x = 0;
    for (size_t j = 0; j < k; ++j) x |= a.v[j];
    return x == 0;
  }
  bool Eq(const TFe& a, const TFe& b) const { return std::memcmp(a.v, b.v, k * sizeof(uint32_t)) == 0; }

  // ---- points (Jacobian, Montgomery coordinates)
  void JDouble(TJPoint& r, const TJPoint& p) const {
    if (IsZero(p.Z)) {
      r = p;
      return;
    }
    TFe xx, yy, yyyy, zz, s, m, t, x3, y3, z3;
    Sqr(xx, p.X);
    Sqr(yy, p.Y);
    Sqr(yyyy, yy);
    Sqr(zz, p.Z);
    Mul(s, p.X, yy);
    Add(s, s, s);
    Add(s, s, s);  // S = 4 X Y^2
    Add(m, xx, xx);
    Add(m, m, xx);  // 3 X^2
    // zz is Z^2, so this is the Z^4 that the a term needs. FA is in Montgomery form like the
    // coordinates.
    Sqr(t, zz);
    Mul(t, t, FA);
    Add(m, m, t);  // M = 3 X^2 + a Z^4
    Sqr(x3, m);
    Sub(x3, x3, s);
    Sub(x3, x3, s);  // X3 = M^2 - 2 S
    Mul(z3, p.Y, p.Z);
    Add(z3, z3, z3);  // Z3 = 2 Y Z
    Sub(t, s, x3);
    Mul(y3, m, t);
    // Three doublings turn Y^4 into 8 Y^4.
    Add(yyyy, yyyy, yyyy);
    Add(yyyy, yyyy, yyyy);
    Add(yyyy, yyyy, yyyy);
    Sub(y3, y3, yyyy);  // Y3 = M (S - X3) - 8 Y^4
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
  }
  // General addition of two Jacobian points. Infinity on either side is handled first, since its X
  // and Y have no meaning and the formulas would return Z = 0.
  void JAdd(TJPoint& r, const TJPoint& p, const TJPoint& q) const {
    if (IsZero(p.Z)) {
      r = q;
      return;
    }
    if (IsZero(q.Z)) {
      r = p;
      return;
    }
    TFe z1z1, z2z2, u1, u2, s1, s2, h, rr, hh, hhh, v, x3, y3, z3, t;
    Sqr(z1z1, p.Z);
    Sqr(z2z2, q.Z);
    // Cross-multiplying brings both points to a common denominator: u1 and u2 are the x values and
    // s1 and s2 the y values, comparable without an inversion.
    Mul(u1, p.X, z2z2);
    Mul(u2, q.X, z1z1);
    Mul(s1, p.Y, q.Z);
    Mul(s1, s1, z2z2);
    Mul(s2, q.Y, p.Z);
    Mul(s2, s2, z1z1);
    Sub(h, u2, u1);
    Sub(rr, s2, s1);
    // Equal x values leave two cases. With equal y the points are the same and the formulas would
    // give Z = 0, so doubling takes over. With opposite y the sum is infinity, for which setting Z
    // to zero is enough.
    if (IsZero(h)) {
      if (IsZero(rr)) {
        JDouble(r, p);
      } else {
        r.Z = TFe{};
      }
      return;
    }
    // From here X3 = rr^2 - h^3 - 2 u1 h^2, Y3 = rr (u1 h^2 - X3) - s1 h^3 and Z3 = Z1 Z2 h. Since
    // h is not zero and neither Z is, the result is a finite point.
    Sqr(hh, h);
    Mul(hhh, hh, h);
    Mul(v, u1, hh);
    Sqr(x3, rr);
    Sub(x3, x3, hhh);
    Sub(x3, x3, v);
    Sub(x3, x3, v);
    Sub(t, v, x3);
    Mul(y3, rr, t);
    Mul(t, s1, hhh);
    Sub(y3, y3, t);
    Mul(z3, p.Z, q.Z);
    Mul(z3, z3, h);
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
  }
  // The negative of (X, Y, Z) is (X, -Y, Z), which needs no inversion in Jacobian form.
  void JNegate(TJPoint& p) const {
    if (!IsZero(p.Y)) {
      TFe zero{};
      Sub(p.Y, zero, p.Y);
    }
  }
  // Infinity gets the fixed form (1, 1, 0), so leftover X and Y values of the input do not enter
  // the arithmetic. An affine Z of 1 becomes R mod p, the same value as FOne.
  TJPoint ToJ(const TScECPointBI& p) const {
    TJPoint j;
    if (p.Z.IsZero()) {
      j.X = FOne;
      j.Y = FOne;
      j.Z = TFe{};
      return j;
    }
    j.X = ToMont(p.X);
    j.Y = ToMont(p.Y);
    j.Z = ToMont(p.Z);
    return j;
  }
  // Leaves the point in Jacobian form, so Z is usually not 1. A caller that wants x and y must
  // call ToAffine.
  TScECPointBI FromJ(const TJPoint& j) const {
    if (IsZero(j.Z)) return TScECPointBI(FromMont(j.X), FromMont(j.Y), TBigInteger());
    return TScECPointBI(FromMont(j.X), FromMont(j.Y), FromMont(j.Z));
  }
  // Affine (x, y) in Montgomery form; EScError 221 at infinity.
  void JToAffine(TFe& x, TFe& y, const TJPoint& p) const {
    if (IsZero(p.Z)) throw EScError(sePointInfinitive);
    // The inversion runs on the plain value through TBigInteger and goes back to Montgomery form
    // once. Both coordinates share it: x = X zi^2, y = Y zi^3.
    TBigInteger z = FromMont(p.Z);
    TFe zi = ToMont(z.ModInverse(FPrime));
    TFe zi2, zi3;
    Sqr(zi2, zi);
    Mul(zi3, zi2, zi);
    Mul(x, p.X, zi2);
    Mul(y, p.Y, zi3);
  }

  // ---- TScECPointArith
  void Negate(TScECPointBI& p) const override {
    // Y is reduced first, so the difference lies in [1, p]; the outer Modulo turns p into 0. A
    // point with Y = 0 is its own negative and infinity stays as it is.
    if (!p.Y.IsZero() && !p.Z.IsZero()) p.Y = FPrime.Subtract(p.Y.Modulo(FPrime)).Modulo(FPrime);
  }
  void Add(const TScECPointBI& p, const TScECPointBI& q, TScECPointBI& r) const override {
    TJPoint jr;
    // Equal triples go straight to doubling. JAdd would reach the same result, but after computing
    // the comparison terms. Equal points with different Z are still recognised there.
    if (&p == &q || p.IsEqual(q)) {
      JDouble(jr, ToJ(p));
    } else {
      JAdd(jr, ToJ(p), ToJ(q));
    }
    r = FromJ(jr);
  }
  void Double(const TScECPointBI& p, TScECPointBI& r) const override {
    TJPoint jr;
    JDouble(jr, ToJ(p));
    r = FromJ(jr);
  }
  void ToAffine(TScECPointBI& p) const override {
    if (p.Z.IsZero()) throw EScError(sePointInfinitive);
    if (p.Z.IsOne()) return;
    TFe x, y;
    JToAffine(x, y, ToJ(p));
    p = TScECPointBI(FromMont(x), FromMont(y), TBigInteger::CreateFromInt(1));
  }
  // Compares y^2 with x^3 + a x + b in Montgomery form, which works because both sides carry the
  // same factor R.
  bool IsOnCurve(const TScECPointBI& p) const override {
    if (p.X.IsNegative() || p.Y.IsNegative()) return false;
    TFe x = ToMont(p.X), y = ToMont(p.Y), l, r, t;
    Sqr(l, y);
    Sqr(r, x);
    Mul(r, r, x);
    Mul(t, FA, x);
    Add(r, r, t);
    Add(r, r, FB);
    return Eq(l, r);
  }
  bool CoordinateInRange(const TBigInteger& v) const override { return !v.IsNegative() && v.LessThan(FPrime); }
  // Walks the signed digits from the highest down, doubling once per digit and adding a table
  // entry at each nonzero one. The digits must be 0 or odd within -15 to 15, as ComputeWNAF makes
  // them, or the table index would be wrong.
  TScECPointBI Multiply(const TScECPointBI& p, const std::vector<int32_t>& digits) const override {
    TJPoint table[8];
    table[0] = ToJ(p);
    TJPoint d;
    JDouble(d, table[0]);
    // Adding 2P step by step gives the odd multiples: table[i] is (2i + 1) P, from P to 15 P.
    for (int i = 1; i < 8; ++i) JAdd(table[i], d, table[i - 1]);
    TJPoint r{};
    bool empty = true;
    for (size_t i = digits.size(); i-- > 0;) {
      // Skipped until the first nonzero digit, because r holds no point yet.
      if (!empty) JDouble(r, r);
      int32_t dg = digits[i];
      if (dg == 0) continue;
      // Halving an odd digit gives its index: 1 gives 0, 13 gives 6 for 13 P, 15 gives 7. The
      // entry is copied, since negating it in place would spoil the table for later digits.
      TJPoint e = table[(dg < 0 ? -dg : dg) / 2];
      if (dg < 0) JNegate(e);
      if (empty) {
        r = e;
        empty = false;
      } else {
        JAdd(r, r, e);
      }
    }
    // No nonzero digit means the scalar was 0. A nonzero multiple of the point's order ends with Z
    // = 0 instead and raises the same error in JToAffine.
    if (empty) throw EScError(sePointInfinitive);
    TFe x, y;
    JToAffine(x, y, r);
    return TScECPointBI(FromMont(x), FromMont(y), TBigInteger::CreateFromInt(1));
  }

 private:
  TBigInteger FPrime;
  // Number of 32-bit limbs of p: 8 for a 256-bit prime, 17 for 521 bits. Loops run to k, not to
  // kMaxLimbs.
  size_t k = 0;
  uint32_t n0inv = 0;
  // FP is the plain prime; FOne is R mod p and FR2 is R^2 mod p; FA and FB are the curve
  // coefficients in Montgomery form.
  TFe FP{}, FOne{}, FR2{}, FA{}, FB{};
};

// ---- Binary fields: López–Dahab coordinates when a is 0 or 1, else affine.

class TF2mArith final : public TScECPointArith {
 public:
  // FF performs reduction by the polynomial f, and FM is its degree m, so field elements are
  // polynomials of degree below m held as big integers.
  TF2mArith(const TBigInteger& f, const TBigInteger& a, const TBigInteger& b) : FF(f), FA(a), FB(b) {
    FABitCount = a.BitCount();
    FM = FF.Degree();
  }

  TBigInteger M(const TBigInteger& x, const TBigInteger& y) const { return FF.Multiply(x, y); }
  TBigInteger S(const TBigInteger& x) const { return FF.Square(x); }
  // In characteristic 2, addition and subtraction are the same XOR, so minus signs vanish from the
  // formulas here.
  static TBigInteger X(const TBigInteger& x, const TBigInteger& y) { return x.XorValue(y); }
  // A bit count of 0 means a = 0 and of 1 means a = 1, so multiplying by a costs nothing. For
  // these curves x = X / Z and y = Y / Z^2, unlike the Jacobian form of prime fields. For other
  // values of a, points stay affine and each operation divides.
  bool Projective() const { return FABitCount <= 1; }

  void Negate(TScECPointBI& p) const override {
    if (p.Z.IsZero()) return;
    // The negative (x, x + y) holds for affine coordinates only, hence the conversion first.
    // Multiply negates affine table entries, which avoids that inversion.
    if (!p.Z.IsOne()) ToAffine(p);
    p.Y = X(p.X, p.Y);
  }
  void Double(const TScECPointBI& p, TScECPointBI& r) const override {
    if (p.Z.IsZero()) {
      r = TScECPointBI(p.X, p.Y, TBigInteger());
      return;
    }
    if (Projective()) {
      // Hankerson, Menezes, Vanstone, Algorithm 3.24.
      TBigInteger x2 = S(p.X), z2 = S(p.Z);
      // Z3 = X^2 Z^2 is zero when X is, so a point of order two doubles to infinity without a
      // special case.
      TBigInteger z3 = M(x2, z2);
      TBigInteger bz4 = M(FB, S(z2));
      TBigInteger x3 = X(S(x2), bz4);
      TBigInteger t = X(S(p.Y), bz4);
      // Adds the a Z3 term; with a = 0 there is nothing to add.
      if (FABitCount == 1) t = X(t, z3);
      TBigInteger y3 = X(M(bz4, z3), M(x3, t));
      r = TScECPointBI(std::move(x3), std::move(y3), std::move(z3));
      return;
    }
    // In affine form, x = 0 marks the point of order two, and the slope below would divide by
    // zero.
    if (p.X.IsZero()) {
      r = TScECPointBI(p.X, p.Y, TBigInteger());
      return;
    }
    // The tangent slope x + y / x, followed by x3 = lambda^2 + lambda + a and y3 = x^2 + (lambda +
    // 1) x3. The result is affine again.
    TBigInteger lambda = X(p.X, FF.Divide(p.Y, p.X));
    TBigInteger x3 = X(X(S(lambda), lambda), FA);
    TBigInteger y3 = X(X(S(p.X), M(lambda, x3)), x3);
    r = TScECPointBI(std::move(x3), std::move(y3), TBigInteger::CreateFromInt(1));
  }
  // Infinity on either side returns the other operand unchanged, which may therefore have any Z.
  // That is why Multiply checks table entries before and after this call.
  void Add(const TScECPointBI& p, const TScECPointBI& q, TScECPointBI& r) const override {
    if (p.Z.IsZero()) {
      r = q;
      return;
    }
    if (q.Z.IsZero()) {
      r = p;
      return;
    }
    if (Projective()) {
      // Hankerson, Menezes, Vanstone, Algorithm 3.25 (q affine).
      if (!q.Z.IsOne()) throw EScError(seInvalidInputArgs);
      // b and a are the differences of the x and y values scaled by powers of Z1; with q affine no
      // powers of its Z are needed.
      TBigInteger z1s = S(p.Z);
      TBigInteger b = X(p.X, M(p.Z, q.X));
      TBigInteger a = X(p.Y, M(z1s, q.Y));
      // The x values agree. If the y values agree too, the point is doubled from q, the affine
      // operand; otherwise the two are negatives and the sum is infinity.
      if (b.IsZero()) {
        if (a.IsZero()) {
          Double(q, r);
        } else {
          r = TScECPointBI(p.X, p.Y, TBigInteger());
        }
        return;
      }
      TBigInteger c = M(p.Z, b);
      // Includes the a Z1^2 term when a = 1.
      TBigInteger t1 = FABitCount == 1 ? X(c, z1s) : c;
      TBigInteger d = M(S(b), t1);
      TBigInteger z3 = S(c);
      TBigInteger e = M(a, c);
      TBigInteger x3 = X(X(S(a), d), e);
      TBigInteger f = X(x3, M(q.X, z3));
      TBigInteger g = M(X(q.X, q.Y), S(z3));
      TBigInteger y3 = X(M(X(e, z3), f), g);
      r = TScECPointBI(std::move(x3), std::move(y3), std::move(z3));
      return;
    }
    if (p.X.Equals(q.X)) {
      // With equal x, a different y means the points are negatives of each other. A shared x of 0
      // is the point of order two, whose double is also infinity.
      if (!p.Y.Equals(q.Y) || q.X.IsZero()) {
        r = TScECPointBI(p.X, p.Y, TBigInteger());
      } else {
        Double(p, r);
      }
      return;
    }
    TBigInteger sx = X(p.X, q.X);
    // The divisor is the sum of the two x values, which is nonzero since equal ones were handled
    // above.
    TBigInteger lambda = FF.Divide(X(p.Y, q.Y), sx);
    TBigInteger x3 = X(X(X(S(lambda), lambda), sx), FA);
    TBigInteger y3 = X(X(M(lambda, X(p.X, x3)), x3), p.Y);
    r = TScECPointBI(std::move(x3), std::move(y3), TBigInteger::CreateFromInt(1));
  }
  void ToAffine(TScECPointBI& p) const override {
    if (p.Z.IsZero()) throw EScError(sePointInfinitive);
    if (p.Z.IsOne()) return;
    // One inversion serves both coordinates, with the square of the inverse applied to Y.
    TBigInteger z = FF.Inverse(p.Z);
    p = TScECPointBI(M(p.X, z), M(p.Y, S(z)), TBigInteger::CreateFromInt(1));
  }
  bool IsOnCurve(const TScECPointBI& p) const override {
    // x (x (x + a) + y) + b + y^2 = 0
    const TBigInteger x = FF.Reduce(p.X), y = FF.Reduce(p.Y);
    // Nested form of y^2 + x y = x^3 + a x^2 + b with everything moved to one side.
    TBigInteger t = M(x, X(M(x, X(x, FA)), y));
    return X(X(t, FB), S(y)).IsZero();
  }
  // An element has at most m bits. For m = 163 a 163-bit value is allowed and a 164-bit one, such
  // as the reduction polynomial itself, is not.
  bool CoordinateInRange(const TBigInteger& v) const override { return !v.IsNegative() && v.BitCount() <= FM; }
  // The same digit walk and odd-multiple table as in TFpArith, but p must be affine and the table
  // is kept affine too, because the projective Add takes an affine second operand.
  TScECPointBI Multiply(const TScECPointBI& p, const std::vector<int32_t>& digits) const override {
    TScECPointBI table[8];
    table[0] = p;
    TScECPointBI d;
    Double(p, d);
    for (int i = 1; i < 8; ++i) {
      // d + T[i-1] with the affine entry as the second operand.
      Add(d, table[i - 1], table[i]);
      // One inversion per entry here pays for the cheaper mixed additions in the loop below.
      // Infinity has no affine form and is left as it is.
      if (!table[i].Z.IsZero()) ToAffine(table[i]);
    }
    TScECPointBI r;
    bool empty = true;
    for (size_t i = digits.size(); i-- > 0;) {
      if (!empty) Double(r, r);
      int32_t dg = digits[i];
      if (dg == 0) continue;
      TScECPointBI e = table[(dg < 0 ? -dg : dg) / 2];
      if (dg < 0) Negate(e);
      if (empty) {
        r = e;
        empty = false;
      } else {
        // The order of the operands matters: the running sum r is projective and may only come
        // first, while the table entry e is affine.
        Add(r, e, r);
      }
    }
    if (empty) throw EScError(sePointInfinitive);
    // Raises sePointInfinitive when the scalar was a nonzero multiple of the point's order.
    ToAffine(r);
    return r;
  }

 private:
  TGF2mPolynomial FF;
  TBigInteger FA, FB;
  int32_t FABitCount = 0;
  int32_t FM = 0;
};

// ---- DER form of an ECDSA signature: SEQUENCE { INTEGER r, INTEGER s }.

std::vector<uint8_t> DerInteger(const TBigInteger& v) {
  // A DER integer is signed, so a set top bit would make it negative and needs a zero byte in
  // front: 80 becomes 02 02 00 80, while 7F stays 02 01 7F.
  std::vector<uint8_t> body = v.GetBytes();
  if (body[0] & 0x80) body.insert(body.begin(), 0);
  return ScDerElement(0x02, body);
}

// Accepts one encoding per value, so that a signature cannot be rewritten with padded numbers.
// Content 00 7F is refused because the zero is superfluous, 00 80 is read as 128, and 80 alone is
// negative and refused. pos moves past the integer.
TBigInteger DerReadInteger(std::span<const uint8_t> data, size_t& pos) {
  auto c = ScDerRead(data, pos, 0x02);
  if (c.empty()) throw EScError(seWrongDataFormat);
  if (c.size() > 1 && c[0] == 0 && (c[1] & 0x80) == 0) throw EScError(seWrongDataFormat);  // not minimal
  if (c[0] & 0x80) throw EScError(seWrongDataFormat);                                      // negative
  return TBigInteger::CreateFromBytes(c);
}

}  // namespace

// Reports malformed input by returning false. r and s are written once the whole input has been
// accepted, so they keep their old values on failure. The numbers are not compared with a curve
// order here; zero is accepted.
bool ScDecodeSignatureRS(std::span<const uint8_t> der, TBigInteger& r, TBigInteger& s) {
  try {
    size_t pos = 0;
    auto seq = ScDerRead(der, pos, 0x30);
    // Bytes after the sequence, or after the second integer inside it, make the signature invalid
    // rather than being ignored.
    if (pos != der.size()) return false;
    size_t ip = 0;
    TBigInteger vr = DerReadInteger(seq, ip);
    TBigInteger vs = DerReadInteger(seq, ip);
    if (ip != seq.size()) return false;
    r = std::move(vr);
    s = std::move(vs);
    return true;
  } catch (const EScError&) {
    return false;
  }
}

// Inverse of ScDecodeSignatureRS. Negative values are refused because DerInteger writes the
// magnitude and would lose the sign.
std::vector<uint8_t> ScEncodeSignatureRS(const TBigInteger& r, const TBigInteger& s) {
  if (r.IsNegative() || s.IsNegative()) throw EScError(seInvalidInputArgs);
  std::vector<uint8_t> body = DerInteger(r);
  std::vector<uint8_t> sb = DerInteger(s);
  body.insert(body.end(), sb.begin(), sb.end());
  return ScDerElement(0x30, body);
}

std::vector<uint8_t> ScDerElement(uint8_t tag, std::span<const uint8_t> content) {
  std::vector<uint8_t> out;
  // The reserve covers the tag, the length byte and as many length octets as a size_t can need, so
  // appending does not reallocate.
  out.reserve(content.size() + 2 + sizeof(size_t));
  ASN1AppendHeader(out, tag, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Returns a view into data, not a copy, so the caller's buffer must outlive it. pos moves past the
// element on success and keeps its value when this raises. Sizes are compared by subtraction so
// that no sum can wrap.
std::span<const uint8_t> ScDerRead(std::span<const uint8_t> data, size_t& pos, uint8_t tag) {
  if (pos > data.size() || data.size() - pos < 2 || data[pos] != tag) throw EScError(seWrongDataFormat);
  size_t len = data[pos + 1];
  size_t at = pos + 2;
  if (len & 0x80) {
    // X.690 10.1: DER lengths take the fewest octets; longer than four is no length of ours.
    const size_t n = len & 0x7F;
    // The count is checked before data[at] is read. Count 0 is the indefinite form, which DER
    // excludes, and a leading zero octet means the length was written too long: 82 00 80 is
    // refused.
    if (n == 0 || n > 4 || data.size() - at < n || data[at] == 0) throw EScError(seWrongDataFormat);
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[at + i];
    at += n;
    // Lengths below 128 belong in the short form: 81 80 is read as 128, but 81 7F is refused.
    if (len < 0x80) throw EScError(seWrongDataFormat);
  }
  if (len > data.size() - at) throw EScError(seWrongDataFormat);
  pos = at + len;
  return data.subspan(at, len);
}

TScRandomSource DefaultRandomSource() {
  return [](uint8_t* data, size_t count) {
    // The generator takes an int32_t count; a larger request would turn negative in the cast.
    if (count > 0x7FFFFFFF) throw EScError(seInvalidInputArgs);
    RandomGenerator().Random(data, static_cast<int32_t>(count));
  };
}

namespace {

// The dedicated arithmetic of a curve, as the general code calls it.
struct TP256Ops {
  using TBytes = p256::TBytes32;
  using TPoint = p256::TAffinePoint;
  // These wrappers give both curves the same static names, so the templates below can be written
  // once and take the curve as a type, without virtual calls.
  static bool IsOnCurve(const TPoint& p) { return p256::IsOnCurve(p); }
  static bool MultiplyBase(const TBytes& k, TPoint& out) { return p256::MultiplyBase(k, out); }
  static bool Multiply(const TPoint& p, const TBytes& k, TPoint& out) { return p256::Multiply(p, k, out); }
  static bool VerifyEcdsa(const TBytes& e, const TBytes& r, const TBytes& s, const TPoint& q) {
    return p256::VerifyEcdsa(e, r, s, q);
  }
  static bool SignEcdsa(const TBytes& d, const TBytes& k, const TBytes& e, TBytes& r, TBytes& s) {
    return p256::SignEcdsa(d, k, e, r, s);
  }
};

// Same interface as TP256Ops with 48-byte numbers; the templates read the width from TBytes.
struct TP384Ops {
  using TBytes = p384::TBytes48;
  using TPoint = p384::TAffinePoint;
  static bool IsOnCurve(const TPoint& p) { return p384::IsOnCurve(p); }
  static bool MultiplyBase(const TBytes& k, TPoint& out) { return p384::MultiplyBase(k, out); }
  static bool Multiply(const TPoint& p, const TBytes& k, TPoint& out) { return p384::Multiply(p, k, out); }
  static bool VerifyEcdsa(const TBytes& e, const TBytes& r, const TBytes& s, const TPoint& q) {
    return p384::VerifyEcdsa(e, r, s, q);
  }
  static bool SignEcdsa(const TBytes& d, const TBytes& k, const TBytes& e, TBytes& r, TBytes& s) {
    return p384::SignEcdsa(d, k, e, r, s);
  }
};

// A non-negative value of at most 8 B bits as B big-endian bytes.
template <size_t B>
bool ToFixedBytes(const TBigInteger& v, std::array<uint8_t, B>& out) {
  // The width test comes before padding, so a value is refused rather than cut. It limits the bits
  // only: a number of 256 bits that exceeds a curve's order still fits B = 32.
  if (v.IsNegative() || v.BitCount() > static_cast<int32_t>(8 * B)) return false;
  auto b = v.GetBytesPadded(static_cast<int32_t>(B));
  const bool fits = b.size() == B;
  if (fits) std::copy(b.begin(), b.end(), out.begin());
  // The value may be a private key or a nonce, so the temporary bytes are wiped whether or not
  // they were copied.
  SecureZero(b);
  return fits;
}

// An affine point in the dedicated form; false when it is not on the curve.
template <class Ops>
bool ToFixedPoint(const TScECPointBI& p, typename Ops::TPoint& out) {
  // Projective points and infinity fail on the first test. The curve equation comes last because
  // it reads the converted coordinates.
  return p.Z.IsOne() && ToFixedBytes(p.X, out.X) && ToFixedBytes(p.Y, out.Y) && Ops::IsOnCurve(out);
}

// k P on the dedicated arithmetic; false when it does not serve these arguments (the
// general path then does). Its generator table serves the row's base point (rowBase)
// alone; every other point of the curve takes the windowed product. The point at
// infinity raises sePointInfinitive.
template <class Ops>
bool FixedMultiply(const TScECPointBI& p, const TBigInteger& k, const TScECPointBI& rowBase,
                   const TBigInteger& order, TScECPointBI& out) {
  typename Ops::TPoint pa, r;
  typename Ops::TBytes kb;
  // A negative scalar goes to the general path, whose recoding handles the sign.
  if (k.IsNegative() || !ToFixedPoint<Ops>(p, pa)) return false;
  // The scalar is reduced when it is too wide for the buffer. This does not change the product, as
  // P-256 and P-384 have prime order and n P is infinity for each of their points.
  if (!ToFixedBytes(k.BitCount() > static_cast<int32_t>(8 * kb.size()) ? k.Modulo(order) : k, kb)) return false;
  const bool base = p.X.Equals(rowBase.X) && p.Y.Equals(rowBase.Y);
  const bool finite = base ? Ops::MultiplyBase(kb, r) : Ops::Multiply(pa, kb, r);
  // Wiped before the check for infinity, so the scalar's copy is gone on the raising path too.
  SecureZero(kb.data(), kb.size());
  if (!finite) throw EScError(sePointInfinitive);
  out = TScECPointBI(TBigInteger::CreateFromBytes(r.X), TBigInteger::CreateFromBytes(r.Y),
                     TBigInteger::CreateFromInt(1));
  return true;
}

// ECDSA verification on the dedicated arithmetic; false in served when it does not serve.
template <class Ops>
bool FixedVerify(const TBigInteger& e, const TBigInteger& r, const TBigInteger& s, const TScECPointBI& q,
                 bool& served) {
  typename Ops::TPoint qa;
  typename Ops::TBytes eb, rb, sb;
  // The conversions stop at the first that does not fit. When served is false, the returned false
  // says nothing about the signature and the caller must verify by the general path.
  served = ToFixedPoint<Ops>(q, qa) && ToFixedBytes(e, eb) && ToFixedBytes(r, rb) && ToFixedBytes(s, sb);
  return served && Ops::VerifyEcdsa(eb, rb, sb, qa);
}

// ECDSA signing on the dedicated arithmetic, in constant time in the key and the nonce;
// false when it does not serve these arguments.
template <class Ops>
bool FixedSign(const TBigInteger& d, const TBigInteger& e, const TScRandomSource& random, TBigInteger& r,
               TBigInteger& s) {
  typename Ops::TBytes db, eb, kb, rb, sb;
  if (!ToFixedBytes(d, db) || !ToFixedBytes(e, eb)) return false;
  // With an empty random, the default source is a temporary, and binding it to a const reference
  // keeps it alive until the function returns.
  const TScRandomSource& src = random ? random : DefaultRandomSource();
  bool signedOk = false;
  // The nonce by rejection: SignEcdsa refuses one outside [1, n-1] (or a zero r or s).
  for (int attempt = 0; attempt < 100 && !signedOk; ++attempt) {
    src(kb.data(), kb.size());
    signedOk = Ops::SignEcdsa(db, kb, eb, rb, sb);
  }
  SecureZero(db.data(), db.size());
  SecureZero(kb.data(), kb.size());
  if (!signedOk) throw EScError::CreateMsg("Internal Error");
  r = TBigInteger::CreateFromBytes(rb);
  s = TBigInteger::CreateFromBytes(sb);
  return true;
}

// Calls f with the operations of the curve (nothing for None).
template <class TFixed, class F>
void OnFixedCurve(TFixed which, F&& f) {
  if (which == TFixed::P256) f(TP256Ops{});
  if (which == TFixed::P384) f(TP384Ops{});
}

// The field, coefficients and order of a row. The base point is not compared: an
// explicit domain may name another one, set after Prepare.
bool HasRowCurve(const TScECCryptographyBI& c, TScECName name) {
  // All of these must match because the dedicated code has the curve built in: the same prime with
  // another b would silently give results for the wrong curve.
  const TScECParameters& row = GetECParameters(name);
  return c.FP.Equals(HexValue(row.P)) && c.FA.Equals(HexValue(row.A)) && c.FB.Equals(HexValue(row.B)) &&
         c.FOrder.Equals(HexValue(row.N));
}

// The base point in affine form with Z = 1, as Multiply and FixedBasePoint expect.
TScECPointBI RowGenerator(const TScECParameters& row) {
  return TScECPointBI(HexValue(row.Gx), HexValue(row.Gy), TBigInteger::CreateFromInt(1));
}

}  // namespace

// ---------------------------------------------------------------------------
// TScECCryptographyBI

TScECCryptographyBI::~TScECCryptographyBI() = default;

// The domain fields must be filled before Prepare, which reads the prime, the coefficients and the
// order to choose the arithmetic.
TScECCryptographyFp::TScECCryptographyFp(const TScECParameters& row) {
  FNamedCurve = true;
  FSize = row.Size;
  FP = HexValue(row.P);
  FA = HexValue(row.A);
  FB = HexValue(row.B);
  FOrder = HexValue(row.N);
  FGenerator = RowGenerator(row);
  Prepare();
}

// Same steps as for the prime-field class, with FP holding the reduction polynomial instead of a
// prime.
TScECCryptographyF2m::TScECCryptographyF2m(const TScECParameters& row) {
  FNamedCurve = true;
  FSize = row.Size;
  FP = HexValue(row.P);
  FA = HexValue(row.A);
  FB = HexValue(row.B);
  FOrder = HexValue(row.N);
  FGenerator = RowGenerator(row);
  Prepare();
}

void TScECCryptographyBI::Prepare() {
  // Without a field nothing can be built. The other methods raise the same error while FArith is
  // null.
  if (FP.IsZero()) throw EScError(seECCryptographyNotInitialized);
  if (dynamic_cast<TScECCryptographyF2m*>(this))
    FArith = std::make_unique<TF2mArith>(FP, FA, FB);
  else
    FArith = std::make_unique<TFpArith>(FP, FA, FB);
  // Cleared first, so that a domain changed from P-256 to another curve does not keep using the
  // P-256 code.
  FFixedCurve = TFixedCurve::None;
  FFixedGenerator = TScECPointBI();
  // The dynamic_cast works during construction because Prepare is called from the bodies of the
  // derived constructors, when the object already has its derived type. A call from the base
  // constructor would not recognise the binary class.
  if (!dynamic_cast<TScECCryptographyF2m*>(this)) {
    for (auto [fixed, name] : {std::pair{TFixedCurve::P256, TScECName::secp256r1},
                               std::pair{TFixedCurve::P384, TScECName::secp384r1}}) {
      if (!HasRowCurve(*this, name)) continue;
      FFixedCurve = fixed;
      FFixedGenerator = RowGenerator(GetECParameters(name));
      break;
    }
  }
}

// Multiply can use the dedicated code with any point, but signing and verification have the base
// point built in. An explicit domain on the same curve with another generator must therefore take
// the general path for those.
bool TScECCryptographyBI::FixedBasePoint() const {
  return FFixedCurve != TFixedCurve::None && FGenerator.IsEqual(FFixedGenerator);
}

// Compares the domain values, not whether the curve was created by name, so an explicit domain
// with the numbers of a table row equals the named one. The class name separates prime from binary
// curves.
bool TScECCryptographyBI::IsEqual(const TScCustomECCryptography& other) const {
  auto* o = dynamic_cast<const TScECCryptographyBI*>(&other);
  return o && std::strcmp(o->ClassName(), ClassName()) == 0 && o->FSize == FSize && o->FP.Equals(FP) &&
         o->FA.Equals(FA) && o->FB.Equals(FB) && o->FOrder.Equals(FOrder) && o->FGenerator.IsEqual(FGenerator);
}

void TScECCryptographyBI::NegatePoint(TScECPointBI& p) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  FArith->Negate(p);
}

void TScECCryptographyBI::AddPoints(const TScECPointBI& p, const TScECPointBI& q, TScECPointBI& r) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  FArith->Add(p, q, r);
}

void TScECCryptographyBI::DoublePoint(const TScECPointBI& p, TScECPointBI& r) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  FArith->Double(p, r);
}

void TScECCryptographyBI::ToAffine(TScECPointBI& p) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  FArith->ToAffine(p);
}

bool TScECCryptographyBI::IsOnCurve(const TScECPointBI& p) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  return FArith->IsOnCurve(p);
}

// Recodes the scalar into signed digits, lowest first, that are zero or odd between -15 and 15,
// with at least four zeros usually following a nonzero one. That means few additions and a table
// of eight points. Example: 61 gives -3, 0, 0, 0, 0, 0, 1, that is 64 - 3. Zero gives no digits,
// and a negative scalar gives the digits of its magnitude with the signs turned.
std::vector<int32_t> ComputeWNAF(const TBigInteger& scalar) {
  const TBigInteger k = scalar.IsNegative() ? scalar.Negate() : scalar;
  const int32_t sign = scalar.IsNegative() ? -1 : 1;
  const int32_t len = k.BitCount();
  std::vector<int32_t> digits;
  digits.reserve(static_cast<size_t>(len) + 1);
  // v is the window: the five bits of k from position j, plus a carry left by a negative digit, so
  // it can reach 32.
  int32_t v = static_cast<int32_t>(k.LowLimb() & 31u);
  int32_t j = 0;
  // The second condition keeps going while bits remain above an empty window. For 32 the first
  // window is 0, yet bit 5 is still to come.
  while (v != 0 || j + 5 < len) {
    int32_t d = 0;
    if (v & 1) {
      // A window of 17 to 31 is taken as a negative digit, which carries 32 upward. At the top of
      // the scalar the low four bits are used instead, so the digits do not grow longer: 29
      // becomes 13, 0, 0, 0, 1 rather than starting with -3.
      if (v & 16)
        d = j + 5 >= len ? (v & 15) : v - 32;
      else
        d = v;
      if (d >= 16 || d <= -16 || (d & 1) == 0) throw EScError(sewNAFError);
      v -= d;
      // Subtracting the digit must clear the low four bits, which is what makes the next digits
      // zero.
      if (v != 0 && v != 16 && v != 32) throw EScError(sewNAFError);
    }
    digits.push_back(sign * d);
    ++j;
    if (j > len + 1) throw EScError(sewNAFError);
    // Moves the window up one bit: the lowest, now zero, falls out and bit j + 4 of k enters at
    // the top.
    v = v / 2 + (k.TestBit(j + 4) ? 16 : 0);
    if (v > 32) throw EScError(sewNAFError);
  }
  return digits;
}

TScECPointBI TScECCryptographyBI::Multiply(const TScECPointBI& p, const TBigInteger& k) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  // Also refuses infinity, whose Z is 0. Results of AddPoints and DoublePoint need ToAffine before
  // they can be used here.
  if (!p.Z.IsOne()) throw EScError(seInvalidInputArgs);
  TScECPointBI r;
  bool served = false;
  // The table's generator is passed, not FGenerator, because the dedicated base-point routine is
  // right for that point alone. It stays usable when an explicit domain names another base point.
  OnFixedCurve(FFixedCurve, [&](auto ops) { served = FixedMultiply<decltype(ops)>(p, k, FFixedGenerator, FOrder, r); });
  if (served) return r;
  // Raises when the product is infinity. A finite result is affine, as it is on the dedicated
  // path.
  return FArith->Multiply(p, ComputeWNAF(k));
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyBI::MultiplyPoint(const TScCustomECPoint& point,
                                                                     const TBigInteger& scalar) const {
  auto* p = dynamic_cast<const TScECPointBI*>(&point);
  if (!p) throw EScError(seInvalidInputArgs);
  return std::make_unique<TScECPointBI>(Multiply(*p, scalar));
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyBI::DecodePoint(std::span<const uint8_t> data) const {
  if (!FArith) throw EScError(seECCryptographyNotInitialized);
  // A single zero byte is the encoding of infinity and returns before the curve test, which has no
  // meaning for it.
  if (data.size() == 1 && data[0] == 0)
    return std::make_unique<TScECPointBI>(TBigInteger(), TBigInteger(), TBigInteger());
  // Takes the uncompressed form only: 04, then X and Y of FSize bytes each, 65 bytes for P-256.
  // Compressed forms raise.
  if (data.size() != 2 * static_cast<size_t>(FSize) + 1 || data[0] != 4) throw EScError(seWrongECPointFormat);
  auto pt = std::make_unique<TScECPointBI>(TBigInteger::CreateFromBytes(data.subspan(1, static_cast<size_t>(FSize))),
                                           TBigInteger::CreateFromBytes(data.subspan(1 + static_cast<size_t>(FSize))),
                                           TBigInteger::CreateFromInt(1));
  if (pt->X.IsZero() && pt->Y.IsZero()) pt->Z = TBigInteger();
  // Coordinates must be field elements (SEC 1, 2.3.4).
  if (!FArith->CoordinateInRange(pt->X) || !FArith->CoordinateInRange(pt->Y)) throw EScError(seWrongECPointFormat);
  // Keeps points of other curves out of later arithmetic. The test reads X and Y alone, so 04
  // followed by zeros raises on a curve such as sect163k1, where b = 1 and the equation fails.
  if (!FArith->IsOnCurve(*pt)) throw EScError(seWrongECPointFormat);
  return pt;
}

std::vector<uint8_t> TScECCryptographyBI::EncodePoint(const TScCustomECPoint& point) const {
  auto* p = dynamic_cast<const TScECPointBI*>(&point);
  if (!p) throw EScError(seInvalidInputArgs);
  // X and Y are written as they stand for any other Z, so the point must be affine. Padding to
  // FSize keeps the length fixed when a coordinate has leading zero bytes.
  if (p->Z.IsZero()) return {0};
  std::vector<uint8_t> out{4};
  auto x = p->X.GetBytesPadded(FSize);
  auto y = p->Y.GetBytesPadded(FSize);
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

// Returns a uniform value in [1, n-1] by drawing and rejecting; a reduction modulo n would favour
// small values. It serves for private keys and for nonces.
TBigInteger TScECCryptographyBI::GenerateScalar(const TScRandomSource& random) const {
  const TScRandomSource& src = random ? random : DefaultRandomSource();
  const int32_t bits = FOrder.BitCount();
  if (bits < 2) throw EScError(seWrongEllipticCurvesParameters);
  std::vector<uint8_t> buf(static_cast<size_t>((bits + 7) / 8));
  // Clears the bits above the order's length so that a draw succeeds about half the time or
  // better. An order of 161 bits, as for secp160r1, takes 21 bytes and the mask FF >> 7 = 01.
  const uint8_t topMask = static_cast<uint8_t>(0xFFu >> (8 * buf.size() - static_cast<size_t>(bits)));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    src(buf.data(), buf.size());
    buf[0] &= topMask;
    TBigInteger k = TBigInteger::CreateFromBytes(buf);
    // The raw bytes are wiped in each round, including rejected ones, because an accepted draw is
    // a secret.
    SecureZero(buf);
    if (!k.IsZero() && k.LessThan(FOrder)) return k;
  }
  throw EScError::CreateMsg("Internal Error");
}

void TScECCryptographyBI::GenerateKeyPair(TScECKeyPair& keyPair, const TScRandomSource& random) const {
  TBigInteger d = GenerateScalar(random);
  TScECPointBI q = Multiply(FGenerator, d);
  // A check on the result before it is handed out. keyPair is written after it, so a failure
  // leaves the old pair in place.
  if (!IsOnCurve(q)) throw EScError(seWrongEllipticCurvesParameters);
  keyPair.PrivateKey = std::move(d);
  keyPair.PublicPoint = std::make_unique<TScECPointBI>(std::move(q));
}

namespace {

// The leftmost bits of the hash, as many as the order has (SEC 1, 4.1.3 step 5).
TBigInteger HashToInteger(std::span<const uint8_t> hash, const TBigInteger& order) {
  const int32_t bits = order.BitCount();
  const size_t bytes = static_cast<size_t>((bits + 7) / 8);
  // A hash no longer than the order may still have a few bits too many within its last byte: 21
  // bytes are 168 bits, and an order of 161 bits needs a shift by 7. A 64-byte hash with secp521r1
  // is used whole.
  if (hash.size() <= bytes) {
    TBigInteger e = TBigInteger::CreateFromBytes(hash);
    if (static_cast<int64_t>(hash.size()) * 8 > bits) e = e.ShiftRight(static_cast<int32_t>(hash.size() * 8) - bits);
    return e;
  }
  // A longer hash is cut to the order's bytes before conversion: 48 bytes with P-256 keep the
  // first 32, and the shift is 0. The result can still be n or more; users of it reduce later.
  TBigInteger e = TBigInteger::CreateFromBytes(hash.subspan(0, bytes));
  return e.ShiftRight(static_cast<int32_t>(bytes * 8) - bits);
}

}  // namespace

std::vector<uint8_t> TScECCryptographyBI::Sign(std::span<const uint8_t> hash, const TScECKeyPair& key,
                                               const TScRandomSource& random) const {
  const TBigInteger& d = key.PrivateKey;
  // Checked before either path, so both refuse a missing key alike.
  if (d.IsZero() || d.IsNegative()) throw EScError(seInvalidInputArgs);
  const TBigInteger e = HashToInteger(hash, FOrder);
  TBigInteger fixedR, fixedS;
  bool served = false;
  // The dedicated signing and verification know the row's base point only.
  if (FixedBasePoint())
    OnFixedCurve(FFixedCurve, [&](auto ops) { served = FixedSign<decltype(ops)>(d, e, random, fixedR, fixedS); });
  if (served) return ScEncodeSignatureRS(fixedR, fixedS);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A fresh nonce for each attempt: two signatures that share one give the private key away.
    TBigInteger k = GenerateScalar(random);
    TScECPointBI r1 = Multiply(FGenerator, k);
    // Multiply returns an affine point, so X is the true x coordinate. It is a field element and
    // can exceed the order, hence the reduction.
    TBigInteger r = r1.X.Modulo(FOrder);
    if (r.IsZero()) continue;
    // s = (e + d r) / k modulo n. A zero r or s is not a valid signature part, and s = 0 would
    // have no inverse in Verify, so both cases draw a new nonce.
    TBigInteger s = k.ModInverse(FOrder).Multiply(d.Multiply(r).Modulo(FOrder).Add(e)).Modulo(FOrder);
    if (s.IsZero()) continue;
    return ScEncodeSignatureRS(r, s);
  }
  throw EScError::CreateMsg("Internal Error");
}

// Malformed DER raises, while well-formed numbers that do not verify return false. Callers must
// expect both outcomes.
bool TScECCryptographyBI::Verify(std::span<const uint8_t> hash, std::span<const uint8_t> signature,
                                 const TScCustomECPoint& publicPoint) const {
  auto* q = dynamic_cast<const TScECPointBI*>(&publicPoint);
  if (!q) throw EScError(seInvalidInputArgs);
  const TBigInteger e = HashToInteger(hash, FOrder);
  size_t pos = 0;
  auto seq = ScDerRead(signature, pos, 0x30);
  if (pos != signature.size()) throw EScError(seWrongDataFormat);
  size_t ip = 0;
  TBigInteger r = DerReadInteger(seq, ip);
  TBigInteger s = DerReadInteger(seq, ip);
  if (ip != seq.size()) throw EScError(seWrongDataFormat);
  // The range test comes before ModInverse, which needs a nonzero s, and before the dedicated
  // code. It also stops r + n from being accepted in place of r.
  if (r.IsZero() || s.IsZero() || r.GreaterOrEqual(FOrder) || s.GreaterOrEqual(FOrder)) return false;
  if (q->Z.IsZero() || !q->Z.IsOne()) return false;
  bool served = false, valid = false;
  if (FixedBasePoint())
    OnFixedCurve(FFixedCurve, [&](auto ops) { valid = FixedVerify<decltype(ops)>(e, r, s, *q, served); });
  if (served) return valid;
  // With w = 1 / s, the point u1 G + u2 Q equals k G for a genuine signature, so its x coordinate
  // reduced modulo n must be r.
  TBigInteger w = s.ModInverse(FOrder);
  TBigInteger u1 = e.Multiply(w).Modulo(FOrder);
  TBigInteger u2 = r.Multiply(w).Modulo(FOrder);
  // A zero coefficient drops its term (a hash that is 0 modulo n is still verified).
  TScECPointBI sum;
  // Multiply raises for a zero scalar, so the term is left out here. u2 needs no such test, as r
  // and w are both nonzero modulo a prime order.
  if (u1.IsZero()) {
    sum = Multiply(*q, u2);
  } else {
    TScECPointBI p1 = Multiply(FGenerator, u1);
    TScECPointBI p2;
    try {
      p2 = Multiply(*q, u2);
    } catch (const EScError& ex) {
      // Infinity here means the public point cannot belong to a valid signature, which is a failed
      // verification. Other errors still pass through.
      if (ex.ErrorCode() != sePointInfinitive) throw;
      return false;
    }
    // Both products are affine, as the binary-field Add requires of its second operand.
    AddPoints(p1, p2, sum);
  }
  // Checked before ToAffine, which would raise at infinity. The affine form is needed because X
  // alone is compared with r.
  if (sum.Z.IsZero()) return false;
  ToAffine(sum);
  return sum.X.Modulo(FOrder).Equals(r);
}

}  // namespace lorimand
