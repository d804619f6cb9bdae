// The vector types of the span forms and the operations on them that need no
// particular instruction set. Included, like VaSoftImageSpanBody.h, once per
// instruction set inside an anonymous namespace, after `Batch` (32-bit pixels
// per step, one native vector of them). No include guard.

template <class T, int L> struct VecOf { typedef T Type __attribute__((vector_size(sizeof(T) * L))); };
template <class T, int L> using Vec = typename VecOf<T, L>::Type;

// One native vector each.
using PixelsV = Vec<std::uint32_t, Batch>; // 32-bit lanes: a pixel or unit each
using IntV = Vec<std::int32_t, Batch>;
using U16V = Vec<std::uint16_t, 2 * Batch>; // 16-bit lanes: a channel or a 16-bit pixel each
using I16V = Vec<std::int16_t, 2 * Batch>;

// The bytes of Batch 32-bit pixels in 16-bit lanes, four lanes a pixel (blue,
// green, red, byte 3), over two vectors.
struct Pairs {
    U16V Lo;
    U16V Hi;
};

// The same bytes in 32-bit lanes over four vectors.
struct ByteLanes {
    IntV Q[4];
};

template <class V> using UnsignedOf = Vec<std::uint32_t, static_cast<int>(sizeof(V) / 4)>;
template <class V> using LaneOf = std::remove_cvref_t<decltype(std::declval<V>()[0])>;

template <class V> ZDE_INLINE V LoadV(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

template <class V> ZDE_INLINE void StoreV(void* p, V v) {
    std::memcpy(p, &v, sizeof(V));
}

template <class V> ZDE_INLINE V Splat(int v) {
    return V{} + static_cast<LaneOf<V>>(v);
}

// x / 255 for 0 <= x <= 65534: the product table's division.
template <class V> ZDE_INLINE V Div255(V v) {
    return (v + 1 + (v >> 8)) >> 8;
}
