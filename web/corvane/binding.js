// Binding of the control's scripting methods, built from the method table the host reads
// from the control's own type information (nothing here names a method).
//
// Usage:
//   Corvane.bindSync(element, methods, (name, args) => conn.callSync(...));  // cam.GetMDMask()
//   Corvane.bindAsync(object, methods, (name, args) => conn.request(...));   // await cam.Connect(...)
//
// `methods` is the host's list: [{name, dispid, params: ['BSTR', 'long', ...], result}]. The
// host converts and checks every argument; the binding only passes them on, in order, and
// turns a refused call into an exception (synchronous) or a rejected Promise.
(function (Corvane) {
  'use strict';

  // JSON has no undefined; a missing value travels as null and the host refuses it by type.
  function plain(args) {
    return Array.prototype.map.call(args, (a) => (a === undefined ? null : a));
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
  };

  Corvane.bindAsync = function (target, methods, call) {
    for (const method of methods) {
      target[method.name] = function () {
        return call(method.name, plain(arguments)).then((reply) =>
          (reply.value === null ? undefined : reply.value));
      };
    }
  };
})(window.Corvane = window.Corvane || {});
