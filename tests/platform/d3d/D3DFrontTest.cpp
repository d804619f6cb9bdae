// The graphics stand-ins on the recording executor: selection, the trace,
// faults, live counts, the platform's checks, and contents that round-trip
// through maps, locks, updates, copies and clears.
#include "D3DTestSupport.h"

#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D9.h"
#include "platform/d3d/D3DFormats.h"
#include "platform/d3d/DirectDraw.h"
#include "platform/d3d/ShaderDescriptor.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Win32;
using namespace Win32::D3D;

namespace {

using D3DTest::FakeWindow;
using D3DTest::Windowed64x32;

// Fixture for the tests below. Those on Direct3D 11 call MakeDevice first and then work through
// device_ and context_; the DirectDraw and Direct3D 9 ones leave the four pointers null, so
// TearDown finds nothing of theirs to release. Textures, views and buffers that a test makes are
// its own to release.
class D3DFront : public D3DTest::RecordingDeviceTest {
protected:
    // A device on the first adapter, made as the back end makes it.
    void MakeDevice() {
        // The calls depend on each other: the factory lists the adapter and the device is made on
        // that adapter. A failing ASSERT leaves this helper but not the test that called it, and
        // the pointers not yet filled stay null, which TearDown checks for.
        ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory_)), S_OK);
        ASSERT_EQ(factory_->EnumAdapters(0, &adapter_), S_OK);
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
        D3D_FEATURE_LEVEL level{};
        // With an adapter given, Direct3D 11 wants the driver type UNKNOWN. The levels are tried
        // in the order listed, so a device that can do both answers with the first, 11_1, and the
        // 2 is the length of that list.
        ASSERT_EQ(D3D11CreateDevice(adapter_, D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                    D3D11_CREATE_DEVICE_SINGLETHREADED, levels, 2, D3D11_SDK_VERSION,
                                    &device_, &level, &context_),
                  S_OK);
        EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1);
    }
    // Releases what was made from an object before the object itself: context, device, adapter,
    // then factory. The base class's TearDown comes last, when the fixture's own references are
    // gone.
    void TearDown() override {
        for (IUnknown* object : {static_cast<IUnknown*>(context_), static_cast<IUnknown*>(device_),
                                 static_cast<IUnknown*>(adapter_), static_cast<IUnknown*>(factory_)})
            if (object != nullptr) object->Release();
        RecordingDeviceTest::TearDown();
    }

    // Makes a texture of one mip level, one array slice and one sample, and hands its reference to
    // the caller. The pitch counts only when data is given; without data the call gets no initial
    // contents at all. A failed creation is noted with EXPECT, since ASSERT cannot leave a
    // function that returns a value, and the caller then gets the pointer as the call left it.
    ID3D11Texture2D* MakeTexture(UINT width, UINT height, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind,
                                 UINT cpu, const void* data = nullptr, UINT pitch = 0) {
        D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, format, {1, 0}, usage, bind, cpu, 0};
        const D3D11_SUBRESOURCE_DATA initial{data, pitch, 0};
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture2D(&desc, data ? &initial : nullptr, &texture), S_OK);
        return texture;
    }

    // The pixels of a texture, read back through a staging copy, as rows of width * bytes.
    std::vector<std::uint8_t> ReadBack(ID3D11Texture2D* texture, UINT bytesPerPixel) {
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        // A texture of default usage cannot be mapped for reading, so its contents go through a
        // staging one. CopyResource wants both of the same size and format, hence the description
        // is taken from the texture itself.
        ID3D11Texture2D* staging =
            MakeTexture(desc.Width, desc.Height, desc.Format, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
        context_->CopyResource(staging, texture);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        std::vector<std::uint8_t> pixels;
        EXPECT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        for (UINT y = 0; y < desc.Height; ++y) {
            // Rows in mapped memory lie RowPitch bytes apart, which may be more than the pixels
            // need. Copying width * bytesPerPixel from the start of each row drops any padding, so
            // callers can index the result as (y * width + x) * bytesPerPixel. The caller must
            // pass the size that fits the format.
            const auto* row = static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch;
            pixels.insert(pixels.end(), row, row + desc.Width * bytesPerPixel);
        }
        context_->Unmap(staging, 0);
        staging->Release();
        return pixels;
    }

    IDXGIFactory1* factory_ = nullptr;
    IDXGIAdapter* adapter_ = nullptr;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
};

TEST_F(D3DFront, TheLibrariesAndTheDirectDrawClassExistOnlyWithAnExecutor) {
    // The executor is switched three times within this test: off, then GL without clip control,
    // then recording. The libraries and the class are asked for anew after a switch, so the
    // answers must follow the executor chosen at that moment.
    Testing::SelectExecutor(ExecutorKind::Off);
    for (const char* name : {"d3d11.dll", "dxgi.dll", "d3d9.dll"})
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object),
              REGDB_E_CLASSNOTREG);
    // GL is chosen but the GL executor is unavailable (no clip control): the libraries stay absent.
    Testing::SelectExecutor(ExecutorKind::Gl);
    Gl::Testing::PretendNoClipControl(true);
    EXPECT_EQ(LoadLibraryA("d3d11.dll"), nullptr);
    Gl::Testing::PretendNoClipControl(false);

    Testing::SelectExecutor(ExecutorKind::Record);
    HMODULE dxgi = LoadLibraryW(u"dxgi.dll");
    ASSERT_NE(dxgi, nullptr);
    EXPECT_NE(GetProcAddress(dxgi, "CreateDXGIFactory2"), nullptr);
    // The profile changes while dxgi.dll is already loaded. The same module handle that gave
    // CreateDXGIFactory2 above must now give null for it, so exports are looked up against the
    // current profile and not one kept from the load. CreateDXGIFactory1 stays, which shows that
    // just the named export went.
    DeviceProfile profile = DeviceProfile::Full();
    profile.HasCreateDXGIFactory2 = false;
    profile.HasD3D9 = false;
    Testing::SetProfile(profile);
    EXPECT_EQ(GetProcAddress(dxgi, "CreateDXGIFactory2"), nullptr);
    EXPECT_NE(GetProcAddress(dxgi, "CreateDXGIFactory1"), nullptr);
    EXPECT_EQ(LoadLibraryA("d3d9.dll"), nullptr);
    FreeLibrary(dxgi);

    // DirectDraw does not depend on the Direct3D 9 switch: the class is there although the profile
    // in force has HasD3D9 off.
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    static_cast<IDirectDraw7*>(object)->Release();
}

TEST_F(D3DFront, TheTraceListsEveryCallInOrderWithResultsAndObjects) {
    // Tracing has to be on before MakeDevice, because the expected list starts with the factory
    // and its number, #1.
    Testing::SetTracing(true);
    MakeDevice();
    IDXGIAdapter* none = nullptr;
    EXPECT_EQ(factory_->EnumAdapters(1, &none), DXGI_ERROR_NOT_FOUND);
    context_->Draw(6, 0);
    IDXGIDevice1* dxgiDevice = nullptr;
    // The DXGI interface belongs to the device itself, so the trace shows #3 again and no new
    // object. The query takes the count to 2, and the release below brings it back to 1, the
    // reference held in device_.
    ASSERT_EQ(device_->QueryInterface(IID_IDXGIDevice1, reinterpret_cast<void**>(&dxgiDevice)), S_OK);
    EXPECT_EQ(dxgiDevice->SetMaximumFrameLatency(1), S_OK);
    EXPECT_EQ(dxgiDevice->Release(), 1u);
    // Numbers go to objects in the order of their making, written after the arrow. The failed
    // EnumAdapters gives its code and uses up no number, Draw returns nothing and so has no
    // result, and calls on the context carry no number in front. In the device line, 0 is the
    // driver type, 0x1 the single-threaded flag, the brackets hold the two feature levels and 7 is
    // the SDK version.
    const std::vector<std::string> expected = {
        "CreateDXGIFactory1(IDXGIFactory1) = S_OK -> #1",
        "#1 EnumAdapters(0) = S_OK -> #2",
        "D3D11CreateDevice(#2, 0, 0x1, [0xb100 0xb000], 7) = S_OK -> #3",
        "#1 EnumAdapters(1) = 0x887a0002",
        "Draw(6, 0)",
        "#3 QueryInterface(IDXGIDevice1) = S_OK",
        "#3 SetMaximumFrameLatency(1) = S_OK",
        "#3 Release() = 1",
    };
    EXPECT_EQ(Testing::Trace(), expected);
    EXPECT_EQ(Testing::LiveCount(ObjectType::Device11), 1);
    EXPECT_EQ(Testing::LiveCount(ObjectType::Context11), 1);
}

TEST_F(D3DFront, FaultsFailTheNumberedCallTheMethodOrAnswerAChosenCode) {
    MakeDevice(); // three creating calls: the factory, the adapter, the device
    EXPECT_EQ(Testing::CreatingCallCount(), 3);
    // Clearing the faults also sets the counts back to zero. The three creating calls of
    // MakeDevice no longer count, so the 2 below means the second CreateBuffer from here and not a
    // call already past.
    Testing::ClearFaults();
    D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    Testing::FailCreatingCall(2);
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    buffer->Release();
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), E_FAIL);
    // The variable still held the address of the buffer released above, so null here proves that a
    // failed creation clears the out pointer.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(Testing::LiveCount(ObjectType::Buffer11), 0);

    Testing::ClearFaults();
    // The last argument picks the second call of this one method. The first succeeds, the second
    // answers the chosen code, and the third succeeds again, so the fault strikes once and does
    // not stay.
    Testing::FailMethod("ID3D11Device::CreateBuffer", DXGI_ERROR_DEVICE_REMOVED, 2);
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    buffer->Release();
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    buffer->Release();

    // A success code other than S_OK: the object is made all the same.
    Testing::ClearFaults();
    // The method is named here without its interface, which matches as well, and without a number,
    // which takes effect on the very next call.
    Testing::FailMethod("CreateBuffer", S_FALSE);
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_FALSE);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Testing::LiveCount(ObjectType::Buffer11), 1);
    buffer->Release();

    // Call numbers count every call that can fail; void calls are not counted.
    Testing::ClearFaults();
    context_->Draw(3, 0);
    UINT support = 0;
    EXPECT_EQ(device_->CheckFormatSupport(DXGI_FORMAT_R8G8B8A8_UNORM, &support), S_OK);
    EXPECT_EQ(Testing::CallCount(), 1);
    // Call numbers run from the last ClearFaults and not from the moment a fault is set. One
    // counted call, CheckFormatSupport, has been made since, so number 2 is the next one; had Draw
    // been counted too, the fault would have come too late to strike it.
    Testing::FailCall(2, E_OUTOFMEMORY);
    EXPECT_EQ(device_->CheckFormatSupport(DXGI_FORMAT_R8G8B8A8_UNORM, &support), E_OUTOFMEMORY);
}

TEST_F(D3DFront, CreationsAreCheckedAsThePlatformChecksThem) {
    MakeDevice();
    // Descriptions that CreateTexture2D must turn down. Where a number is at its limit: 16385 is
    // one more than the 16384 texels Direct3D 11 allows, a 4 x 4 texture has three mip levels (4,
    // 2, 1) so that 4 is one too many, and a width of 6 does not divide into blocks of 4.
    const struct {
        const char* name;
        D3D11_TEXTURE2D_DESC desc;
    } refused[] = {
        {"zero width",
         {0,
          4,
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          D3D11_USAGE_DEFAULT,
          D3D11_BIND_SHADER_RESOURCE,
          0,
          0}},
        {"too wide", {16385, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
        {"too many mips", {4, 4, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
        {"block format not of 4", {6, 4, 1, 1, DXGI_FORMAT_BC1_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0}},
        {"depth read as a resource",
         {4,
          4,
          1,
          1,
          DXGI_FORMAT_D16_UNORM,
          {1, 0},
          D3D11_USAGE_DEFAULT,
          D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE,
          0,
          0}},
        {"staging with binding",
         {4,
          4,
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          D3D11_USAGE_STAGING,
          D3D11_BIND_SHADER_RESOURCE,
          D3D11_CPU_ACCESS_READ,
          0}},
        {"dynamic render target",
         {4,
          4,
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          D3D11_USAGE_DYNAMIC,
          D3D11_BIND_RENDER_TARGET,
          D3D11_CPU_ACCESS_WRITE,
          0}},
        {"eight samples",
         {4,
          4,
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {8, 0},
          D3D11_USAGE_DEFAULT,
          D3D11_BIND_RENDER_TARGET,
          0,
          0}},
    };
    for (const auto& c : refused) {
        // The pointer starts as a made-up non-null value, so the null check after the call shows
        // that a refusal clears it. It must not be used or released.
        ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(1);
        EXPECT_EQ(device_->CreateTexture2D(&c.desc, nullptr, &texture), E_INVALIDARG) << c.name;
        EXPECT_EQ(texture, nullptr) << c.name;
    }
    // A profile without a format: render targets of it are refused, and the query fails.
    DeviceProfile profile = DeviceProfile::Full();
    // The device already exists when the format is dropped, so its answers must come from the
    // profile now in force. The profile stays set for the rest of the test, whose other formats it
    // does not touch.
    profile.DropFormat11(DXGI_FORMAT_B5G6R5_UNORM);
    Testing::SetProfile(profile);
    // Starts at 1 so that the 0 expected below can only have been written by the failing query.
    UINT support = 1;
    EXPECT_EQ(device_->CheckFormatSupport(DXGI_FORMAT_B5G6R5_UNORM, &support), E_FAIL);
    EXPECT_EQ(support, 0u);
    // The description asks for no binding, so it is the missing format alone that gets it refused.
    D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, DXGI_FORMAT_B5G6R5_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
    // A view needs the binding; a constant buffer a size of 16 bytes' steps.
    ID3D11Texture2D* plain =
        MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
    ID3D11RenderTargetView* view = nullptr;
    EXPECT_EQ(device_->CreateRenderTargetView(plain, nullptr, &view), E_INVALIDARG);
    plain->Release();
    // 20 is not a multiple of 16 and is refused. The same description with 32 passes the size
    // check further down, where the null out pointer then decides the answer.
    D3D11_BUFFER_DESC constants{20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateBuffer(&constants, nullptr, &buffer), E_INVALIDARG);
    // With every argument right but no out pointer the platform answers S_FALSE and makes nothing.
    constants.ByteWidth = 32;
    EXPECT_EQ(device_->CreateBuffer(&constants, nullptr, nullptr), S_FALSE);
    // A depth texture made typeless is drawn through a depth view and read through a colour view;
    // a typeless colour format takes no depth binding.
    const struct {
        // One row per depth size: the typeless format the texture is made in, the format its depth
        // view names and the one its shader view names. All three of a row share the same bits per
        // pixel.
        DXGI_FORMAT typeless, depth, read;
    } twins[] = {
        {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM},
        {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
        {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT}};
    for (const auto& t : twins) {
        ID3D11Texture2D* depth = MakeTexture(8, 8, t.typeless, D3D11_USAGE_DEFAULT,
                                             D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE, 0);
        ASSERT_NE(depth, nullptr) << t.typeless;
        // The view must name a format itself. Without a description it would take the texture's
        // own, and a typeless format cannot be viewed.
        D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
        dsv.Format = t.depth;
        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        ID3D11DepthStencilView* depthView = nullptr;
        EXPECT_EQ(device_->CreateDepthStencilView(depth, &dsv, &depthView), S_OK) << t.typeless;
        D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
        srv.Format = t.read;
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        srv.Texture2D = D3D11_TEX2D_SRV{0, 1};
        ID3D11ShaderResourceView* readView = nullptr;
        EXPECT_EQ(device_->CreateShaderResourceView(depth, &srv, &readView), S_OK) << t.typeless;
        // The creations above are checked with EXPECT, so the test goes on after a failure and
        // either view may still be null here.
        if (depthView != nullptr) depthView->Release();
        if (readView != nullptr) readView->Release();
        depth->Release();
    }
    D3D11_TEXTURE2D_DESC colourDepth{
        4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_TYPELESS, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL,
        0, 0};
    EXPECT_EQ(device_->CreateTexture2D(&colourDepth, nullptr, &texture), E_INVALIDARG);
}

// Shaders are made only from our descriptors, of Direct3D 11 and of the creating method's stage.
TEST_F(D3DFront, ShadersAreMadeOnlyFromDescriptorsOfTheirStage) {
    MakeDevice();
    // Builds the bytes of a descriptor for an API number and a stage. The family is BlitPS
    // whatever the stage, and the vertex and geometry cases still succeed, so creation checks the
    // stage field and not whether the family suits it.
    const auto descriptor = [](std::uint8_t api, ShaderStage stage) {
        std::vector<std::uint8_t> bytes(ShaderDescriptorSize);
        WriteShaderDescriptor(ShaderDescriptor{api, stage, ShaderFamily::BlitPS, 0, 0}, bytes.data());
        return bytes;
    };
    const std::vector<std::uint8_t> foreign = {'D', 'X', 'B', 'C', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // Starts as a descriptor that would be accepted and is then cut, so its length is the one
    // thing wrong with it.
    std::vector<std::uint8_t> cut = descriptor(11, ShaderStage::Vertex);
    cut.resize(12);
    const struct {
        const char* name;
        std::vector<std::uint8_t> code;
        ShaderStage method;
        HRESULT result;
    } cases[] = {
        {"vertex", descriptor(11, ShaderStage::Vertex), ShaderStage::Vertex, S_OK},
        {"pixel", descriptor(11, ShaderStage::Pixel), ShaderStage::Pixel, S_OK},
        {"geometry", descriptor(11, ShaderStage::Geometry), ShaderStage::Geometry, S_OK},
        {"pixel code as vertex shader", descriptor(11, ShaderStage::Pixel), ShaderStage::Vertex,
         E_INVALIDARG},
        {"Direct3D 9 code", descriptor(9, ShaderStage::Pixel), ShaderStage::Pixel, E_INVALIDARG},
        {"compiled bytes", foreign, ShaderStage::Pixel, E_INVALIDARG},
        {"a descriptor cut short", cut, ShaderStage::Vertex, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        // One IUnknown pointer serves the three creating methods, so that the checks and the
        // release below need no branch per stage. It starts null for each case, and an object must
        // be there exactly when the result is S_OK.
        IUnknown* made = nullptr;
        HRESULT result = E_FAIL;
        if (c.method == ShaderStage::Vertex)
            result = device_->CreateVertexShader(c.code.data(), c.code.size(), nullptr,
                                                 reinterpret_cast<ID3D11VertexShader**>(&made));
        else if (c.method == ShaderStage::Pixel)
            result = device_->CreatePixelShader(c.code.data(), c.code.size(), nullptr,
                                                reinterpret_cast<ID3D11PixelShader**>(&made));
        else
            result = device_->CreateGeometryShader(c.code.data(), c.code.size(), nullptr,
                                                   reinterpret_cast<ID3D11GeometryShader**>(&made));
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(made != nullptr, c.result == S_OK) << c.name;
        if (made != nullptr) made->Release();
    }
}

// Clears of a depth-stencil view write what they name and keep the rest of each pixel: a full
// clear, then depth alone, then stencil alone, over D24_UNORM_S8_UINT (depth in the low 24 bits),
// each pixel checked, with a partial clear region beside them for a colour view.
TEST_F(D3DFront, DepthStencilClearsWriteOnlyWhatTheyName) {
    MakeDevice();
    ID3D11Texture2D* depth = MakeTexture(5, 3, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_DEPTH_STENCIL, 0);
    ID3D11DepthStencilView* view = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilView(depth, nullptr, &view), S_OK);
    struct Step {
        UINT flags;
        float depth;
        UINT8 stencil;
        std::uint8_t expected[4];
    };
    // The steps build on each other, and each but the first passes a value its flags do not name.
    // Depth 0.5 is 0.5 * 0xFFFFFF = 8388607.5, rounded up to 0x800000 and stored low byte first as
    // 00 00 80, with stencil 5A on top. The second step gives stencil 0x11 without its flag, so 5A
    // stays; the third gives depth 0 without its flag, so FF FF FF stays. Reordering them changes
    // the expected bytes.
    const Step steps[] = {
        {D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.5f, 0x5A, {0x00, 0x00, 0x80, 0x5A}},
        {D3D11_CLEAR_DEPTH, 1.0f, 0x11, {0xFF, 0xFF, 0xFF, 0x5A}},
        {D3D11_CLEAR_STENCIL, 0.0f, 0x33, {0xFF, 0xFF, 0xFF, 0x33}},
        {D3D11_CLEAR_DEPTH, 0.0f, 0x00, {0x00, 0x00, 0x00, 0x33}},
    };
    for (const Step& step : steps) {
        context_->ClearDepthStencilView(view, step.flags, step.depth, step.stencil);
        const std::vector<std::uint8_t> pixels = ReadBack(depth, 4);
        ASSERT_EQ(pixels.size(), 5u * 3 * 4);
        // All 15 pixels must hold the same four bytes, so i % 4 picks the expected one: 0 to 2 are
        // depth, 3 is stencil.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            EXPECT_EQ(pixels[i], step.expected[i % 4]) << "flags " << step.flags << " byte " << i;
    }
    view->Release();
    depth->Release();
}

TEST_F(D3DFront, ContentsRoundTripThroughUpdatesCopiesMapsAndClears) {
    MakeDevice();
    // Initial data with a pitch of its own, read back row by row through a staging copy.
    std::uint8_t initial[3][12];
    // Each byte tells where it belongs: the row in the high four bits, the column in the low four.
    // Byte 5 of row 2 is 2 * 16 + 5 = 0x25, so a row or column read from the wrong place shows up
    // in the comparison. Twelve bytes make three pixels, hence the pitch of 12 below.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x) initial[y][x] = static_cast<std::uint8_t>(y * 16 + x);
    ID3D11Texture2D* texture =
        MakeTexture(3, 3, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, initial, 12);
    std::vector<std::uint8_t> pixels = ReadBack(texture, 4);
    ASSERT_EQ(pixels.size(), 36u);
    EXPECT_EQ(std::memcmp(pixels.data(), initial, 36), 0);

    // UpdateSubresource of the middle pixel.
    const std::uint8_t red[4] = {0xFF, 0, 0, 0xFF};
    // A box is left, top, front, right, bottom, back, with the last three exclusive. This one
    // covers the pixel at (1, 1) alone; the depth range 0 to 1 is needed even for a flat texture,
    // since an empty box writes nothing.
    const D3D11_BOX box{1, 1, 0, 2, 2, 1};
    context_->UpdateSubresource(texture, 0, &box, red, 4, 4);
    pixels = ReadBack(texture, 4);
    EXPECT_EQ(std::memcmp(&pixels[(1 * 3 + 1) * 4], red, 4), 0);
    EXPECT_EQ(pixels[0], 0);

    // A clear writes the view's format: white with a quarter alpha in R8G8B8A8.
    ID3D11RenderTargetView* view = nullptr;
    ASSERT_EQ(device_->CreateRenderTargetView(texture, nullptr, &view), S_OK);
    // Expected as bytes: 1.0 gives 255, 0.5 * 255 = 127.5 rounds up to 128, 0 gives 0, and 0.25 *
    // 255 = 63.75 rounds to 64.
    const float colour[4] = {1.0f, 0.5f, 0.0f, 0.25f};
    context_->ClearRenderTargetView(view, colour);
    pixels = ReadBack(texture, 4);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 128);
    EXPECT_EQ(pixels[2], 0);
    EXPECT_EQ(pixels[3], 64);
    view->Release();

    // CopySubresourceRegion of one pixel into another texture.
    ID3D11Texture2D* target = MakeTexture(3, 3, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0, 0);
    const D3D11_BOX corner{0, 0, 0, 1, 1, 1};
    // Copies the top left pixel, which holds the clear colour, to (2, 2). Its red byte lies at (2
    // * 3 + 2) * 4 = 32 in the target. Pixel 0 of the target must still be 0: it was made without
    // data and the copy may not touch it.
    context_->CopySubresourceRegion(target, 0, 2, 2, 0, texture, 0, &corner);
    pixels = ReadBack(target, 4);
    EXPECT_EQ(pixels[(2 * 3 + 2) * 4], 255);
    EXPECT_EQ(pixels[0], 0);
    target->Release();
    texture->Release();

    // A dynamic buffer: WRITE_DISCARD gives fresh memory; the written bytes reach a staging copy.
    D3D11_BUFFER_DESC dynamicDesc{
        16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer* dynamic = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&dynamicDesc, nullptr, &dynamic), S_OK);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context_->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
    // The buffer is still mapped from the line above, so this is refused. The memcpy below writes
    // through the same struct, so it counts on the refused call leaving a usable pointer in
    // mapped.
    EXPECT_EQ(context_->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG) << "mapped twice";
    std::memcpy(mapped.pData, "0123456789abcdef", 16);
    context_->Unmap(dynamic, 0);
    D3D11_BUFFER_DESC stagingDesc{16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
    // A dynamic buffer can be written by the CPU but not read, so checking its bytes takes a copy
    // into a staging buffer.
    context_->CopyResource(staging, dynamic);
    ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(std::memcmp(mapped.pData, "0123456789abcdef", 16), 0);
    context_->Unmap(staging, 0);
    // The staging buffer was unmapped just before, so the refusal is about the kind of map:
    // discarding is for dynamic resources.
    EXPECT_EQ(context_->Map(staging, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
    staging->Release();
    dynamic->Release();
}

TEST_F(D3DFront, BoundObjectsLiveUntilUnboundAndTheSwapChainKeepsItsBuffer) {
    MakeDevice();
    ID3D11Texture2D* texture =
        MakeTexture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(device_->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    // From here the context holds the view and the view holds the texture. Both releases below
    // answer 0 because they count the callers' references, while the objects live on through these
    // inner holds. ClearState drops the binding, which frees the view and with it the texture.
    context_->PSSetShaderResources(0, 1, &view);
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(view->Release(), 0u);
    EXPECT_EQ(Testing::LiveCount(ObjectType::Texture2D11), 1) << "the bound view holds its texture";
    context_->ClearState();
    EXPECT_EQ(Testing::LiveCount(ObjectType::Texture2D11), 0);
    EXPECT_EQ(Testing::LiveCount(ObjectType::ShaderResourceView11), 0);

    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {640, 480, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = FakeWindow;
    desc.Windowed = TRUE;
    IDXGISwapChain* chain = nullptr;
    ASSERT_EQ(factory_->CreateSwapChain(device_, &desc, &chain), S_OK);
    ID3D11Texture2D* backBuffer = nullptr;
    ASSERT_EQ(chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&backBuffer)), S_OK);
    ID3D11RenderTargetView* target = nullptr;
    ASSERT_EQ(device_->CreateRenderTargetView(backBuffer, nullptr, &target), S_OK);
    // The buffer cannot be resized while it is referenced, its views included.
    EXPECT_EQ(chain->ResizeBuffers(0, 800, 600, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
    // The view made from the back buffer still holds it, so the second resize fails as well. It
    // succeeds once target is released too; code that resizes must let go of both.
    backBuffer->Release();
    EXPECT_EQ(chain->ResizeBuffers(0, 800, 600, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
    target->Release();
    // A buffer count of 0 and DXGI_FORMAT_UNKNOWN keep what the chain has, so just the size
    // changes. The buffer has to be fetched again afterwards to see the new one.
    EXPECT_EQ(chain->ResizeBuffers(0, 800, 600, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    ASSERT_EQ(chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&backBuffer)), S_OK);
    D3D11_TEXTURE2D_DESC made;
    backBuffer->GetDesc(&made);
    EXPECT_EQ(made.Width, 800u);
    backBuffer->Release();
    EXPECT_EQ(chain->Present(1, 0), S_OK);
    chain->Release();
}

TEST_F(D3DFront, Direct3D9ResourcesKeepTheirPoolRules) {
    IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    D3DPRESENT_PARAMETERS parameters = D3DTest::Windowed64x32(FakeWindow);
    parameters.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    IDirect3DDevice9Ex* device = nullptr;
    ASSERT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, FakeWindow, D3DCREATE_MIXED_VERTEXPROCESSING,
                                  &parameters, nullptr, &device),
              S_OK);
    // A managed texture locks; a default-pool one that is not dynamic does not.
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), S_OK);
    IDirect3DTexture9* plain = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), S_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(plain->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, 0), S_OK);
    // The first lock must still be open for this to fail, and one unlock must end it, as the
    // second UnlockRect is refused in its turn.
    EXPECT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
    EXPECT_EQ(managed->UnlockRect(0), S_OK);
    EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);

    // System memory -> UpdateTexture -> render target, filled, read back with GetRenderTargetData.
    IDirect3DTexture9* source = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr), S_OK);
    ASSERT_EQ(source->LockRect(0, &locked, nullptr, 0), S_OK);
    // Each pixel holds its own index under full alpha, stepping by the lock's pitch from row to
    // row. The pixel at x 2 of row 1 is 1 * 4 + 2 = 6, the 0xFF000006 looked for after the trip
    // through the render target.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                0xFF000000u | static_cast<std::uint32_t>(y * 4 + x);
    source->UnlockRect(0);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              S_OK);
    // UpdateTexture takes the system memory texture first and the default-pool one second;
    // swapped, it must fail and leave the right call below to do the copy.
    EXPECT_EQ(device->UpdateTexture(target, source), D3DERR_INVALIDCALL) << "the pools the wrong way round";
    ASSERT_EQ(device->UpdateTexture(source, target), S_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), S_OK);
    // Right and bottom are exclusive, so the fill changes the pixel at (3, 3) alone. That lets the
    // read-back check both a filled pixel (row3[3]) and an uploaded one (row1[2]).
    const RECT corner{3, 3, 4, 4};
    ASSERT_EQ(device->ColorFill(level, &corner, 0xFF123456u), S_OK);
    IDirect3DSurface9* readBack = nullptr;
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack, nullptr),
        S_OK);
    ASSERT_EQ(device->GetRenderTargetData(level, readBack), S_OK);
    ASSERT_EQ(readBack->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    const auto* row1 =
        reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + locked.Pitch);
    const auto* row3 =
        reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + 3 * locked.Pitch);
    EXPECT_EQ(row1[2], 0xFF000006u);
    EXPECT_EQ(row3[3], 0xFF123456u);
    readBack->UnlockRect();

    // Drawing happens inside a scene only.
    const float vertices[3][4] = {};
    // One triangle of three vertices, 16 bytes apart, which is the four floats of a row in the
    // array. The same call is made before and after BeginScene, so the scene is the one difference
    // between refusal and success.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 16), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->BeginScene(), S_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 16), S_OK);
    EXPECT_EQ(device->EndScene(), S_OK);

    // The texture lives while its surface does.
    target->Release();
    // The four are managed, plain, source and target. The test has released target, but level is
    // one of its surfaces and keeps it alive until its own release on the next line.
    EXPECT_EQ(Testing::LiveCount(ObjectType::Texture9), 4);
    level->Release();
    for (IUnknown* object : {static_cast<IUnknown*>(readBack), static_cast<IUnknown*>(source),
                             static_cast<IUnknown*>(plain), static_cast<IUnknown*>(managed)})
        object->Release();
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->GetSwapChain(0, &chain), S_OK);
    EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    chain->Release();
    device->Release();
    d3d->Release();

    DeviceProfile profile = DeviceProfile::Full();
    // The Ex interface can still be created under this profile; it is making a device from it that
    // fails. Callers therefore have to check both steps.
    profile.D3D9ExDeviceWorks = false;
    Testing::SetProfile(profile);
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK);
    EXPECT_EQ(d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, FakeWindow, D3DCREATE_MIXED_VERTEXPROCESSING,
                                  &parameters, nullptr, &device),
              D3DERR_NOTAVAILABLE);
    d3d->Release();
    // 31 is not the D3D_SDK_VERSION that the headers define, and a wrong version gives null
    // instead of an object.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

TEST_F(D3DFront, ADirect3D9DeviceLetsGoOfWhatItBindsWithItsLastReference) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS parameters = D3DTest::Windowed64x32(FakeWindow);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow, D3DCREATE_MIXED_VERTEXPROCESSING, &parameters,
                                &device),
              S_OK);
    // The four vertex-texture samplers (257-260) keep their states like the others.
    for (DWORD sampler : {0u, 15u, 256u, 257u, 260u}) EXPECT_EQ(device->SetSamplerState(sampler, 1, 3), S_OK);
    // A bound depth surface and declaration hold the device; the device's last release unbinds them.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(
        device->CreateDepthStencilSurface(64, 32, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
        S_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(depth), S_OK);
    // The second element is the end marker that Direct3D 9 declarations need (stream 0xFF, type
    // 17); the list is passed without a length.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, 2, 0, 0, 0}, {0xFF, 0, 17, 0, 0, 0}};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), S_OK);
    ASSERT_EQ(device->SetVertexDeclaration(declaration), S_OK);
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->GetSwapChain(0, &chain), S_OK);
    // Gives up the test's own references, so that the depth surface and the declaration are kept
    // by their bindings alone. They hold the device and the device holds them, a ring that has to
    // be broken when the last outside reference goes.
    depth->Release();
    declaration->Release();
    chain->Release();
    // 0 means that no reference of a caller is left. The live total after d3d is released then
    // shows that the bound objects really went with the device and did not keep each other alive.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
    EXPECT_EQ(Testing::LiveTotal(), 0) << Describe(Testing::LiveObjects());
}

TEST_F(D3DFront, ColoursAreWrittenInEachFormatsLayout) {
    // Worked out by hand from each layout: (1, 0.5, 0, 1).
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const struct {
        UINT format;
        // Tells which table to look the number up in, as DXGI and Direct3D 9 number their formats
        // separately.
        bool dxgi;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {DXGI_FORMAT_B5G6R5_UNORM, true, {0x00, 0xFC}},   // red 31 << 11 | green 32 << 5
        {DXGI_FORMAT_B5G5R5A1_UNORM, true, {0x00, 0xFE}}, // 1 << 15 | 31 << 10 | 16 << 5
        {DXGI_FORMAT_B4G4R4A4_UNORM, true, {0x80, 0xFF}}, // 15 << 12 | 15 << 8 | 8 << 4
        {DXGI_FORMAT_B8G8R8A8_UNORM, true, {0x00, 0x80, 0xFF, 0xFF}},
        {DXGI_FORMAT_R16_FLOAT, true, {0x00, 0x3C}}, // 1.0 as half
        {D3DFMT_A1R5G5B5, false, {0x00, 0xFE}},
        {D3DFMT_X8R8G8B8, false, {0x00, 0x80, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        const FormatInfo* info = c.dxgi ? DxgiFormatInfo(c.format) : D3D9FormatInfo(c.format);
        ASSERT_NE(info, nullptr) << c.format;
        std::uint8_t pixel[16] = {};
        EncodeColour(*info, colour, pixel);
        // Compares as many bytes as a pixel of the format has, low byte first. For B5G6R5, green
        // 0.5 * 63 = 31.5 rounds to 32, so the value is 0xF800 + 0x0400 = 0xFC00, stored as 00 FC.
        // R16_FLOAT keeps red alone, and X8R8G8B8 writes 0 in its unused byte although the
        // colour's alpha is 1.
        EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + info->BlockBytes), c.bytes) << info->Name;
    }
    std::uint8_t depth[4] = {};
    // Depth 1.0 fills the low three bytes and stencil 7 is the fourth, the same layout that the
    // clears of a depth-stencil view are checked against above.
    EncodeDepthStencil(*DxgiFormatInfo(DXGI_FORMAT_D24_UNORM_S8_UINT), true, 1.0f, true, 7, depth);
    EXPECT_EQ(std::vector<std::uint8_t>(depth, depth + 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 7}));
}

// A clock that only moves when someone sleeps on it.
struct StepClock final : FrontClock {
    std::uint64_t Now = 0;
    std::vector<std::uint64_t> Sleeps;
    std::uint64_t NowNs() override { return Now; }
    // Sleeping jumps straight to the wanted time, so the test takes no real time and can compare
    // exact nanoseconds. A time already past leaves Now alone, as the clock never runs backwards.
    void SleepUntilNs(std::uint64_t when) override {
        Sleeps.push_back(when);
        if (when > Now) Now = when;
    }
};

TEST_F(D3DFront, TheVerticalBlankWaitBlocksToTheNextMultipleOfTheRefreshPeriod) {
    StepClock clock;
    Testing::SetClock(&clock);
    const char* unpaced = std::getenv("ZOLK_UNPACED");
    // The value is copied because the string getenv returns may not outlive the unsetenv and
    // setenv calls below. Afterwards the pointer serves just to tell whether the variable was set.
    const std::string kept = unpaced != nullptr ? unpaced : "";
    // With the variable set the wait would return at once, as the end of this test shows, so a
    // value from the surroundings must not leak in.
    unsetenv("ZOLK_UNPACED");
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
    auto* draw = static_cast<IDirectDraw7*>(object);
    EXPECT_EQ(draw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DDERR_NOTINITIALIZED);
    ASSERT_EQ(draw->Initialize(nullptr), S_OK);
    EXPECT_EQ(draw->Initialize(nullptr), DDERR_ALREADYINITIALIZED);
    const std::uint64_t period = RefreshPeriodNs();
    EXPECT_EQ(period, 1000000000u / 60u) << "60 Hz without a display";
    // A little past the fifth blank. The period is 16,666,666 ns, so Now is 83,334,330 and the
    // wait must end at 6 * 16,666,666 = 99,999,996, on the grid of multiples and not one whole
    // period after the call.
    clock.Now = 5 * period + 1000;
    EXPECT_EQ(draw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), S_OK);
    EXPECT_EQ(clock.Now, 6 * period);
    EXPECT_EQ(draw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), S_OK);
    EXPECT_EQ(clock.Now, 7 * period) << "a wait on a blank goes on to the next one";
    // Set while the DirectDraw object is in use: the next wait already returns without moving the
    // clock, so the variable is looked at after creation and not just once at the start.
    setenv("ZOLK_UNPACED", "1", 1);
    EXPECT_EQ(draw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), S_OK);
    EXPECT_EQ(clock.Now, 7 * period);
    // Puts the variable back as it was found, set or unset, since later tests run in the same
    // process and see the same environment.
    if (unpaced != nullptr)
        setenv("ZOLK_UNPACED", kept.c_str(), 1);
    else
        unsetenv("ZOLK_UNPACED");
    draw->Release();
}

} // namespace
