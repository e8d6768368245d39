/* SHA-256 for the page's file sender (TalvoFiles.send in
 * resources/native-ui-bootstrap.js), built for wasm32 with no C library and
 * run in a Worker of the page. One instance hashes one message:
 *   sha256_input()      where the caller writes up to sha256_input_bytes()
 *                       bytes before each update;
 *   sha256_init()       starts a message;
 *   sha256_update(n)    adds the first n bytes of the input area;
 *   sha256_finish()     pads, finishes and returns where the 32 bytes of the
 *                       digest are; the message is spent afterwards. */

typedef unsigned int u32;
typedef unsigned long long u64;

#define INPUT_BYTES 65536

static unsigned char input[INPUT_BYTES];
static unsigned char block[64]; /* bytes of an unfinished block */
static u32 block_length;
static u64 total_length;
static u32 state[8];
static unsigned char digest[32];

static const u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static u32 rotr(u32 x, u32 n) { return (x >> n) | (x << (32 - n)); }

/* The compression function over every whole 64-byte block of bytes[0, n);
 * returns how many bytes it used. */
static u32 compress(const unsigned char* bytes, u32 n) {
  u32 w[64];
  u32 used = 0;
  for (; used + 64 <= n; used += 64) {
    const unsigned char* p = bytes + used;
    for (int t = 0; t < 16; t++) {
      w[t] = ((u32)p[4 * t] << 24) | ((u32)p[4 * t + 1] << 16) | ((u32)p[4 * t + 2] << 8) | p[4 * t + 3];
    }
    for (int t = 16; t < 64; t++) {
      const u32 s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const u32 s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; t++) {
      const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + K[t] + w[t];
      const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (c & (a ^ b)));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
  return used;
}

/* Adds bytes[0, n) to the message. */
static void add(const unsigned char* bytes, u32 n) {
  u32 from = 0;
  total_length += n;
  if (block_length > 0) {
    while (from < n && block_length < 64) block[block_length++] = bytes[from++];
    if (block_length < 64) return;
    compress(block, 64);
    block_length = 0;
  }
  from += compress(bytes + from, n - from);
  while (from < n) block[block_length++] = bytes[from++];
}

__attribute__((export_name("sha256_input"))) unsigned char* sha256_input(void) { return input; }

__attribute__((export_name("sha256_input_bytes"))) u32 sha256_input_bytes(void) { return INPUT_BYTES; }

__attribute__((export_name("sha256_init"))) void sha256_init(void) {
  static const u32 initial[8] = {
      0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
  };
  for (int i = 0; i < 8; i++) state[i] = initial[i];
  block_length = 0;
  total_length = 0;
}

__attribute__((export_name("sha256_update"))) void sha256_update(u32 n) {
  add(input, n <= INPUT_BYTES ? n : INPUT_BYTES);
}

__attribute__((export_name("sha256_finish"))) unsigned char* sha256_finish(void) {
  static const unsigned char padding[64] = {0x80};
  const u64 bits = total_length * 8;
  unsigned char length[8];
  for (int i = 0; i < 8; i++) length[i] = (unsigned char)(bits >> (56 - 8 * i));
  add(padding, (block_length < 56 ? 56 : 120) - block_length);
  add(length, 8);
  for (int i = 0; i < 8; i++) {
    digest[4 * i] = (unsigned char)(state[i] >> 24);
    digest[4 * i + 1] = (unsigned char)(state[i] >> 16);
    digest[4 * i + 2] = (unsigned char)(state[i] >> 8);
    digest[4 * i + 3] = (unsigned char)state[i];
  }
  return digest;
}
