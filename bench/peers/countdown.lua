-- countdown: i from N down to 0 by steps of 1; prints 0 on the pass that reaches 0.
local i = tonumber(arg[1])
while 0 < i do
    i = i - 1
    if i < 1 then
        io.write(string.format("%d\n", i))
    end
end
