-- sum: adds N, N - 1, ..., 1 into s; prints s on the pass that reaches 0.
local i = tonumber(arg[1])
local s = 0
while 0 < i do
    s = s + i
    i = i - 1
    if i < 1 then
        io.write(string.format("%d\n", s))
    end
end
