import { describe, expect, it } from "vitest";
import { expandUriTemplate, templateVariables } from "./uriTemplate";

const values = {
  var: "value",
  hello: "Hello World!",
  path: "/foo/bar",
  x: "1024",
  y: "768",
  empty: "",
  half: "50%",
  escaped: "a/b%2Fc",
  long: "abcdef",
  unicode: "é€😀",
};

describe("expandUriTemplate", () => {
  it.each([
    // level 1 and 2
    ["{var}", "value"],
    ["{hello}", "Hello%20World%21"],
    ["{half}", "50%25"],
    ["{+var}", "value"],
    ["{+hello}", "Hello%20World!"],
    ["{+path}/here", "/foo/bar/here"],
    ["here?ref={+path}", "here?ref=/foo/bar"],
    ["X{#var}", "X#value"],
    ["X{#hello}", "X#Hello%20World!"],
    // level 3
    ["map?{x,y}", "map?1024,768"],
    ["{x,hello,y}", "1024,Hello%20World%21,768"],
    ["{+x,hello,y}", "1024,Hello%20World!,768"],
    ["{+path,x}/here", "/foo/bar,1024/here"],
    ["{#x,hello,y}", "#1024,Hello%20World!,768"],
    ["X{.var}", "X.value"],
    ["X{.x,y}", "X.1024.768"],
    ["{/var}", "/value"],
    ["{/var,x}/here", "/value/1024/here"],
    ["{;x,y}", ";x=1024;y=768"],
    ["{;x,y,empty}", ";x=1024;y=768;empty"],
    ["{?x,y}", "?x=1024&y=768"],
    ["{?x,y,empty}", "?x=1024&y=768&empty="],
    ["?fixed=yes{&x}", "?fixed=yes&x=1024"],
    ["{&x,y,empty}", "&x=1024&y=768&empty="],
    // prefix and explode modifiers
    ["{var:3}", "val"],
    ["{var:30}", "value"],
    ["{long:3}", "abc"],
    ["{long*}", "abcdef"],
    ["{/long:2,var*}", "/ab/value"],
    ["{?long:0}", "?long="],
    ["{long:-2}", "abcdef"],
    ["{long: 2}", "ab"],
    ["{long:x}", "abcdef"],
    // encoding
    ["{escaped}", "a%2Fb%252Fc"],
    ["{+escaped}", "a/b%2Fc"],
    ["{#half}", "#50%25"],
    ["{unicode}", "%C3%A9%E2%82%AC%F0%9F%98%80"],
    ["{+unicode}", "%C3%A9%E2%82%AC%F0%9F%98%80"],
    ["{unicode:3}", "%C3%A9%E2%82%AC%EF%BF%BD"],
    // undefined and empty values
    ["notes/{undef}", "notes/"],
    ["{?undef}", ""],
    ["{x,undef,y}", "1024,768"],
    ["{empty}", ""],
    ["{.empty}", "."],
    ["{x,empty}", "1024,"],
    // lists with blanks and empty pieces, empty expressions, stray braces
    ["{ x , ,y }", "1024,768"],
    ["{}", ""],
    ["a}b{c", "a}b{c"],
    ["{{x}}", "{1024}"],
    ["no expressions here", "no expressions here"],
    ["{x}{x}", "10241024"],
  ])("%s", (template, expected) => {
    expect(expandUriTemplate(template, values)).toBe(expected);
  });

  it.each([
    [{ name: "a b" }, "notes/a%20b"],
    [{}, "notes/"],
  ])("notes/{name} with %j", (given, expected) => {
    expect(expandUriTemplate("notes/{name}", given)).toBe(expected);
  });

  it.each([
    [{ q: "x" }, "?q=x"],
    [{ q: "" }, "?q="],
    [{}, ""],
    [{ q: "a&b=c", lang: "fr" }, "?q=a%26b%3Dc&lang=fr"],
  ])("{?q,lang} with %j", (given, expected) => {
    expect(expandUriTemplate("{?q,lang}", given)).toBe(expected);
  });

  it("escapes the characters that only the reserved operators keep", () => {
    expect(expandUriTemplate("{v}", { v: "!*'()" })).toBe("%21%2A%27%28%29");
    expect(expandUriTemplate("{+v}", { v: "!*'()[]@" })).toBe("!*'()[]@");
  });

  it("does not take members of the object prototype for values", () => {
    expect(expandUriTemplate("{toString}{constructor}", {})).toBe("");
  });
});

describe("templateVariables", () => {
  it.each([
    ["no expressions", []],
    ["notes/{name}", ["name"]],
    ["{a}/{b}{?a,c}", ["a", "b", "c"]],
    ["{+path}{#frag}{.ext}{/seg*}{;p:3}{&q}", ["path", "frag", "ext", "seg", "p", "q"]],
    ["{ a , , b }", ["a", "b"]],
    ["a}b{", []],
  ])("%s", (template, expected) => {
    expect(templateVariables(template)).toEqual(expected);
  });
});
