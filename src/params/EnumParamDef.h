// Enumerations: a signed 32-bit index into a fixed list of value names (-1 or any other index out
// of range names no value and is written "INVALID"). The definition is registered under the
// enumeration's own name.
#pragma once

#include "params/ParamDef.h"

class CEnumParamDef : public CParamDef
{
public:
    explicit CEnumParamDef(const char* name);

    // Appends a value name; its value is its index.
    void AddValue(const char* name);
    // Index of the first value name equal to name, case ignored, or -1.
    int32_t FindValue(const char* name) const;
    // "INVALID" for an index out of range.
    const char* GetValueName(int32_t index) const;
    int32_t GetValueCount() const { return int32_t(m_values.size()); }

    uint32_t GetInstanceSize() const override { return 4; }
    // The first value (0).
    void InitInstance(void* data) const override;
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    void ReadText(void* data, const char* text) const override;
    void WriteDisplayText(const void* data, std::string& out) const override;
    const char* GetEditorName() const override { return "EnumEdit"; }
    void BeginEdit(void* data) override;
    bool UpdateEdit(void* data, float elapsedSeconds) override;
    void EndEdit(void* data) override;
    int32_t CompareValues(const void* a, const void* b) const override;
    // The class name text, then every value name in order.
    void AddToCRC(uint32_t& crc) const override;
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetClassNameText() const override { return "class CEnumParamDef"; }

private:
    C3DUIElement* m_editWidgets[3] = {};
    C3DUIElement* m_infoWidgets[2] = {}; // "Info1", "Info2"
    std::vector<std::string> m_values;
};

// Preset shapes of a function curve; 0 is the curve's own control points.
enum : int32_t
{
    CURVE_CUSTOM = 0,
    CURVE_NOISE = 1,
    CURVE_TYPE_COUNT = 16,
};

// "PreDefinedCurveTypes": CUSTOM and the fifteen preset curve shapes, in order.
class CFunctionTypeParamDef : public CEnumParamDef
{
public:
    CFunctionTypeParamDef();
    const char* GetClassNameText() const override { return "class CFunctionTypeParamDef"; }
};
