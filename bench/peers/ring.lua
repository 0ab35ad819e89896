-- ring: a lagged-Fibonacci ring of ten variables, x[n] = x[n-10] + x[n-3] on 32 bits, ten steps
-- a pass for N = arg[1] passes, and a checksum of every value; prints the checksum as a signed
-- 32-bit value. Lua 5.4's integers wrap on 64 bits, whose low 32 bits are the 32-bit result;
-- LuaJIT's doubles are cut back to 32 bits once a pass, before they lose a digit.
local n = tonumber(arg[1])
local r = n
local a, b, c, d, e, f, g, h, i, j = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
local s = 0
if jit then
    local tobit = bit.tobit
    while 0 < r do
        r = r - 1
        a = a + h
        s = s + a
        b = b + i
        s = s + b
        c = c + j
        s = s + c
        d = d + a
        s = s + d
        e = e + b
        s = s + e
        f = f + c
        s = s + f
        g = g + d
        s = s + g
        h = h + e
        s = s + h
        i = i + f
        s = s + i
        j = j + g
        s = s + j
        a, b, c, d, e, f, g, h, i, j, s = tobit(a), tobit(b), tobit(c), tobit(d), tobit(e), tobit(f), tobit(g), tobit(h), tobit(i), tobit(j), tobit(s)
    end
else
    while 0 < r do
        r = r - 1
        a = a + h
        s = s + a
        b = b + i
        s = s + b
        c = c + j
        s = s + c
        d = d + a
        s = s + d
        e = e + b
        s = s + e
        f = f + c
        s = s + f
        g = g + d
        s = s + g
        h = h + e
        s = s + h
        i = i + f
        s = s + i
        j = j + g
        s = s + j
    end
end
s = s % 4294967296
if s >= 2147483648 then
    s = s - 4294967296
end
if n > 0 then
    io.write(string.format("%d\n", s))
end
