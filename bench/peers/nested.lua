-- nested: an outer loop of M passes around an inner loop of M passes, M = arg[1]; c counts the
-- inner passes and is printed on the last one (M * M).
local m = tonumber(arg[1])
local i = m
local c = 0
while 0 < i do
    i = i - 1
    local j = m
    while 0 < j do
        j = j - 1
        c = c + 1
        if j < 1 then
            if i < 1 then
                io.write(string.format("%d\n", c))
            end
        end
    end
end
