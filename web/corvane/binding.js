// Binding of the control's scripting methods, built from the method table the host reads
// from the control's own type information (nothing here names a method).
//
// Usage:
//   Corvane.bindSync(element, methods, (name, args) => conn.callSync(...));  // cam.GetMDMask()
//   Corvane.bindAsync(object, methods, (name, args) => conn.request(...));   // await cam.Connect(...)
//
// `methods` is the host's list: [{name, dispid, params: ['BSTR', 'long', ...], result}]. The
// host converts and checks every argument as late binding does (a number for a string is its
// decimal text, a fraction for an integer is rounded, undefined or null is 0, "" or FALSE);
// the binding only passes them on, in order, and turns a refused call into an exception
// (synchronous) or a rejected Promise. Method names are found in any case (cam.connect is
// cam.Connect), as late binding looked them up.
(function (Corvane) {
  'use strict';

  // JSON has no undefined (it travels as null, an empty value) and no NaN or Infinity (sent as
  // their text, which no number parameter takes).
  function plain(args) {
    return Array.prototype.map.call(args, (a) => {
      if (a === undefined) return null;
      if (typeof a === 'number' && !Number.isFinite(a)) return String(a);
      return a;
    });
  }

  // Makes target's methods answer to their names in any case: a prototype of its own that finds
  // a name the object lacks among the methods, case aside. instanceof and every property of the
  // object's class are as before.
  function caseless(target, names) {
    const byLower = new Map(names.map((n) => [n.toLowerCase(), n]));
    const proto = Object.getPrototypeOf(target);
    const find = (key) => (typeof key === 'string' && !(key in proto) ? byLower.get(key.toLowerCase()) : undefined);
    Object.setPrototypeOf(target, new Proxy(proto, {
      get(t, key, receiver) {
        const name = find(key);
        return name !== undefined ? receiver[name] : Reflect.get(t, key, receiver);
      },
      has(t, key) { return find(key) !== undefined || Reflect.has(t, key); },
      getPrototypeOf(t) { return t; },
    }));
  }

  Corvane.bindSync = function (target, methods, call) {
    for (const method of methods) {
      Object.defineProperty(target, method.name, {
        configurable: true,
        enumerable: false,
        writable: true,
        value: function () {
          const reply = call(method.name, plain(arguments));
          if (!reply.ok) throw new Error(method.name + ': ' + reply.error);
          return reply.value === null ? undefined : reply.value;
        },
      });
    }
    caseless(target, methods.map((m) => m.name));
  };

  Corvane.bindAsync = function (target, methods, call) {
    for (const method of methods) {
      target[method.name] = function () {
        return call(method.name, plain(arguments)).then((reply) =>
          (reply.value === null ? undefined : reply.value));
      };
    }
    caseless(target, methods.map((m) => m.name));
  };
})(window.Corvane = window.Corvane || {});
