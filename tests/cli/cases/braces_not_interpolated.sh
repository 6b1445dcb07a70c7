# Braces around a name in scope, the interpolation of other languages, stay in the text: a
# warning shows the `\{name}` form. Braces around anything else are the student's text.
cat > greet.zorv <<'ZORV'
greet : String -> Int -> String
greet name age = "{name} is {age}, {unknown} and {Upper}"

shown : String -> String
shown name = "\{name} and {1}"

-- A top-level name is seen from every definition; another equation's variable is not.
other : String
other = "{age} then {greet}"

main : String
main = greet "Ada" 3 ++ shown "Alan" ++ other
ZORV
"$ZORV" run greet.zorv 2>&1; echo "exit $?"
"$ZORV" --lang fr check greet.zorv 2>&1; echo "exit $?"
