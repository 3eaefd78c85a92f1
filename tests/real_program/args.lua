-- What the interpreter received and read, then an ending chosen by the first argument.
print("count " .. #arg)
for i = 0, #arg do
  print(string.format("arg[%d]=%q", i, arg[i]))
end
local input = io.read("a")
print(string.format("stdin %d bytes: %q", #input, input))
io.stderr:write("to stderr\n")
os.exit(tonumber(arg[1]))
