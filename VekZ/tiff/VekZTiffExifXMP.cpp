// The XMP holder: copies, property texts, the minimal packet written back, and the lens
// name the container finds in its XMP packet.
#include "VekZTiffExifXMP.h"

#include <new>

#include "VekZStorage.h"
#include "VekZStorageMemory.h"

// GetProperty compares these identifiers whole, including a closing slash or number sign. The
// conversion does not resolve them: its patterns look for the literal prefixes, such as "aux:".
const char VekZTiffExifXMP::s_NamespaceXMP[] = "http://ns.adobe.com/xap/1.0/";
const char VekZTiffExifXMP::s_NamespaceTIFF[] = "http://ns.adobe.com/tiff/1.0/";
const char VekZTiffExifXMP::s_NamespaceEXIF[] = "http://ns.adobe.com/exif/1.0/";
const char VekZTiffExifXMP::s_NamespaceAUX[] = "http://ns.adobe.com/exif/1.0/aux/";
const char VekZTiffExifXMP::s_NamespaceMeta[] = "adobe:ns:meta/";
const char VekZTiffExifXMP::s_NamespaceRDF[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char VekZTiffExifXMP::s_NamespaceLeaf[] = "http://ns.leafamerica.com/leaf/1.0/";

VekZTiffExifXMP::VekZTiffExifXMP(const VekZTiffExifXMP& other)
    : VekZTiffExifWithMakerNote(other),
      m_CreatorTool(other.m_CreatorTool),
      m_CreateDate(other.m_CreateDate),
      m_LeafFlags(other.m_LeafFlags),
      m_Lens(other.m_Lens) {}

VekZTiffExifXMP::~VekZTiffExifXMP() = default;

// Gives null when the object cannot be allocated. The override is needed for the copy to keep the
// four texts that have no tag.
VekZTiffExif* VekZTiffExifXMP::Dup() const { return new (std::nothrow) VekZTiffExifXMP(*this); }

VekZTiffExifXMP& VekZTiffExifXMP::operator=(const VekZTiffExifXMP& other) {
  if (this == &other) return *this;
  VekZTiffExifWithMakerNote::operator=(other);
  m_CreatorTool = other.m_CreatorTool;
  m_CreateDate = other.m_CreateDate;
  m_LeafFlags = other.m_LeafFlags;
  m_Lens = other.m_Lens;
  return *this;
}

// Takes the place of the container's TIFF parsing; neither the base Read nor ReadMakerNote runs
// for a packet.
int16_t VekZTiffExifXMP::Read(VekZStorage* storage) {
  return static_cast<int16_t>(ConvertXMP2TiffExifTiny(this, storage));
}

int16_t VekZTiffExifXMP::Read(const VekZBuffer<uint8_t>& packet) {
  // The packet must outlive the call, as the storage reads its memory directly. A count of zero or
  // less becomes an empty storage, whose text then fails the envelope match.
  VekZStorageMemBrowse storage(packet.GetPtr(), static_cast<uint32_t>(packet.GetCount() > 0 ? packet.GetCount() : 0));
  return Read(&storage);
}

int32_t VekZTiffExifXMP::GetProperty(const VekZString& ns, const VekZString& name, VekZString& value) const {
  const char* n = name;
  // Stays null unless namespace and name belong together: "Flags" is found under the Leaf
  // identifier, but gives -1 under the aux one.
  const VekZString* found = nullptr;
  if (ns == s_NamespaceXMP) {
    if (VekZString(n) == "CreatorTool")
      found = &m_CreatorTool;
    else if (VekZString(n) == "CreateDate")
      found = &m_CreateDate;
  } else if (ns == s_NamespaceLeaf) {
    if (VekZString(n) == "Flags") found = &m_LeafFlags;
  } else if (ns == s_NamespaceAUX) {
    if (VekZString(n) == "Lens") found = &m_Lens;
  }
  if (!found) return -1;
  value = *found;
  return 0;
}

int32_t VekZTiffExifXMP::SetProperty(const VekZString& ns, const VekZString& name, const VekZString& value) {
  if (ns != s_NamespaceAUX || name != "Lens") return -1;
  m_Lens = value;
  return 0;
}

int32_t VekZTiffExifXMP::SerializeToBuffer(VekZString& text) const {
  // The three escaped bytes are the UTF-8 byte order mark, which XMP places in the begin
  // attribute. Text already in the string stays in front, since everything here is appended.
  text += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  text += "<x:xmpmeta xmlns:x=\"";
  text += s_NamespaceMeta;
  text += "\" x:xmptk=\"VEK XMP 1.0\">\n";
  text += " <rdf:RDF xmlns:rdf=\"";
  text += s_NamespaceRDF;
  text += "\">\n";
  text += "  <rdf:Description rdf:about=\"\"\n";
  text += "    xmlns:aux=\"";
  text += s_NamespaceAUX;
  text += "\">\n";
  // An empty lens leaves out the element, but the enclosing Description is still written.
  if (!m_Lens.IsEmpty()) {
    // Built by pieces: a lens text of any length goes in whole.
    text += "   <aux:Lens>";
    text += m_Lens;
    text += "</aux:Lens>\n";
  }
  text += "  </rdf:Description>\n";
  text += " </rdf:RDF>\n";
  text += "</x:xmpmeta>\n";
  text += "<?xpacket end=\"w\"?>\n";
  return 0;
}

int32_t VekZTiffExifXMP::SerializeToBuffer(VekZBuffer<uint8_t>& out) const {
  VekZString text;
  SerializeToBuffer(text);
  const int32_t n = text.GetLength();
  uint8_t* p = out.Alloc(n);
  if (!p) return -1;
  const char* s = text;
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(s[i]);
  return 0;
}

int16_t VekZTiffExifXMP::GetLine(VekZStorage* storage, VekZString& line) {
  if (!storage) return -1;
  bool other = false;
  uint8_t byte = 0;
  // Bytes are appended, so the caller clears line between calls. "ab" without a line feed at the
  // end of the data gives 0, and so does a carriage return with a line feed.
  while (storage->Read_INT8U(&byte) == 0) {
    line += static_cast<char>(byte);
    if (byte == 0x0A) break;
    other = true;
  }
  return other ? 0 : -1;
}

// --- the container's lens name ---

int16_t VekZTiffExif::GetLensNameFromXMP(VekZString* out) const {
  VekZBuffer<uint8_t> packet;
  int16_t status = GetXMPMetadata(&packet);
  if (status != 0) return status;
  // The packet is converted into a temporary object, so the container's own tags stay as they are.
  VekZTiffExifXMP xmp;
  status = xmp.Read(packet);
  if (status != 0) return status;
  VekZString lens;
  if (xmp.GetProperty(VekZString(VekZTiffExifXMP::s_NamespaceAUX), VekZString("Lens"), lens) != 0) return -1;
  // A packet without a lens name still returns 0 and leaves out untouched, so the status alone
  // does not tell that a name was found.
  if (out && !lens.IsEmpty()) *out = lens;
  return 0;
}
