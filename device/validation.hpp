#pragma once
// A small declarative rule set for command records. A validator declares its
// rules once, in its constructor; validating runs every applicable check in
// declaration order and collects a failure per failed check. The failure text
// and the default messages are the ones the client application shows, so they
// are produced here in one place and nowhere else.

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/cancellation.hpp"
#include "model/enum_extensions.hpp"
#include "model/errors.hpp"
#include "model/record.hpp"
#include "model/to_string.hpp"

namespace kt450 {

// What a secret value (a PIN) reads as wherever it could reach a log.
inline constexpr std::string_view MaskedSecret = "****";

struct ValidationFailure {
  std::string PropertyName;  // the member's declared name; empty for a whole-command rule
  std::string ErrorMessage;
  // ErrorMessage with the entered value masked when the rule guards a secret.
  std::string MaskedErrorMessage;
};

// A rejected command. Its message is the text the client is answered with;
// MaskedMessage() is the same text with every secret masked, the only form a
// log may show.
class ValidationException : public Exception {
 public:
  explicit ValidationException(std::vector<ValidationFailure> errors);
  // A message of its own, without the failure list.
  explicit ValidationException(const std::string& message);

  const std::vector<ValidationFailure>& Errors() const { return errors_; }
  const std::string& MaskedMessage() const { return masked_; }
  std::string_view TypeName() const override { return "kt450::ValidationException"; }

 private:
  std::vector<ValidationFailure> errors_;
  std::string masked_;
};

struct ValidationResult {
  std::vector<ValidationFailure> Errors;
  bool IsValid() const { return Errors.empty(); }
};

namespace validation {

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// "OEMVersion" -> "OEM Version", "MultiRetest1" -> "Multi Retest1".
std::string DisplayName(std::string_view declaredName);
// Length as UTF-16 code units, the unit of "characters" in the messages.
std::size_t Utf16Length(std::string_view utf8);
// Replaces every "{Name}" of `placeholders`; other braces stay as they are.
std::string FormatMessage(std::string_view messageTemplate, const Placeholders& placeholders);

// Invariant text of a value in a message: an enumeration value by its
// member's name, or its number when no single member has it.
template <typename V>
std::string FormatValue(const V& value) {
  if constexpr (std::is_enum_v<V>) {
    std::string name;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<V>>([&](auto member) {
      if (name.empty() && member.value == value) name = member.name;
    });
    return name.empty() ? std::to_string(+static_cast<std::underlying_type_t<V>>(value)) : name;
  } else {
    return ToString(value);
  }
}

template <typename M>
struct Unwrapped {
  using Type = M;
};
template <typename M>
struct Unwrapped<std::optional<M>> {
  using Type = M;
};

// The declared name of a described member.
template <Record T, typename M>
std::string MemberName(M T::*member) {
  std::string name;
  boost::mp11::mp_for_each<RecordMembers<T>>([&](auto descriptor) {
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(descriptor.pointer)>, M T::*>) {
      if (descriptor.pointer == member) name = descriptor.name;
    }
  });
  if (name.empty()) throw std::logic_error("rule on an undescribed member");
  return name;
}

ValidationFailure MakeFailure(const std::string& propertyName, const std::string& displayName,
                              std::string_view messageTemplate, Placeholders placeholders,
                              const std::optional<std::string>& value, bool secret);

}  // namespace validation

enum class CascadeMode { Continue, Stop };

template <typename T>
using Condition = std::function<bool(const T&)>;

template <typename T>
class IValidationRule {
 public:
  virtual ~IValidationRule() = default;
  virtual void Validate(const T& instance, std::vector<ValidationFailure>& failures) const = 0;
};

template <typename T>
using RuleList = std::vector<std::unique_ptr<IValidationRule<T>>>;

// Where the rules being declared go, and the group conditions they inherit.
template <typename T>
struct RuleContext {
  RuleList<T>* Target = nullptr;
  std::vector<Condition<T>> Conditions;
};

// A rule on one member (V is its value type) or, with V = T, on the whole
// command. Checks run in the order added.
template <typename T, typename V>
class PropertyRule final : public IValidationRule<T> {
 public:
  using Accessor = std::function<const V*(const T&)>;  // null when the member is absent

  PropertyRule(std::string name, Accessor accessor, RuleContext<T>& context)
      : name_(std::move(name)),
        displayName_(validation::DisplayName(name_)),
        accessor_(std::move(accessor)),
        conditions_(context.Conditions),
        context_(&context) {}

  PropertyRule& NotNull() {
    return Add("'{PropertyName}' must not be empty.",
               [](const T&, const V* value) { return Fail(value == nullptr); });
  }

  PropertyRule& Null() {
    return Add("'{PropertyName}' must be empty.",
               [](const T&, const V* value) { return Fail(value != nullptr); });
  }

  PropertyRule& InclusiveBetween(V from, V to) {
    return Add("'{PropertyName}' must be between {From} and {To}. You entered {PropertyValue}.",
               [from, to](const T&, const V* value) {
                 return Fail(value != nullptr && (*value < from || to < *value),
                             {{"From", validation::FormatValue(from)},
                              {"To", validation::FormatValue(to)}});
               });
  }

  PropertyRule& IsInEnum() {
    return Add("'{PropertyName}' has a range of values which does not include '{PropertyValue}'.",
               [](const T&, const V* value) {
                 return Fail(value != nullptr && !EnumExtensions::IsDefined(*value));
               });
  }

  PropertyRule& GreaterThanOrEqualTo(V bound) {
    return Add("'{PropertyName}' must be greater than or equal to '{ComparisonValue}'.",
               [bound](const T&, const V* value) {
                 return Fail(value != nullptr && *value < bound,
                             {{"ComparisonValue", validation::FormatValue(bound)}});
               });
  }

  PropertyRule& NotEqual(V other) {
    return Add("'{PropertyName}' must not be equal to '{ComparisonValue}'.",
               [other](const T&, const V* value) {
                 return Fail(value != nullptr && *value == other,
                             {{"ComparisonValue", validation::FormatValue(other)}});
               });
  }

  // Fails when the partner member is absent, with an empty comparison value.
  template <typename M>
  PropertyRule& LessThan(M T::*partner) {
    return ComparedTo(partner, "'{PropertyName}' must be less than '{ComparisonValue}'.",
                      [](const V& a, const auto& b) { return a < b; });
  }

  template <typename M>
  PropertyRule& GreaterThan(M T::*partner) {
    return ComparedTo(partner, "'{PropertyName}' must be greater than '{ComparisonValue}'.",
                      [](const V& a, const auto& b) { return b < a; });
  }

  PropertyRule& Length(std::size_t exact) {
    return Add(
        "'{PropertyName}' must be {MaxLength} characters in length. You entered {TotalLength} "
        "characters.",
        [exact](const T&, const V* value) {
          const std::size_t length = value == nullptr ? 0 : validation::Utf16Length(*value);
          return Fail(
              value != nullptr && length != exact,
              {{"MaxLength", std::to_string(exact)}, {"TotalLength", std::to_string(length)}});
        });
  }

  // The predicate sees the member's value, or null when it is absent.
  PropertyRule& Must(std::function<bool(const T&, const V*)> predicate) {
    return Add("The specified condition was not met for '{PropertyName}'.",
               [predicate = std::move(predicate)](const T& instance, const V* value) {
                 return Fail(!predicate(instance, value));
               });
  }

  // Replaces the message of the check added last.
  PropertyRule& WithMessage(std::string messageTemplate) {
    checks_.back().Message = std::move(messageTemplate);
    return *this;
  }

  // Makes every check added so far run only when `condition` holds.
  PropertyRule& When(Condition<T> condition) {
    for (auto& check : checks_) check.Conditions.push_back(condition);
    return *this;
  }

  PropertyRule& Cascade(CascadeMode mode) {
    cascade_ = mode;
    return *this;
  }

  // The entered value never appears in the masked rendering of a failure.
  PropertyRule& Secret() {
    secret_ = true;
    return *this;
  }

  // Rules declared by `declare` run only when this rule produced no failure.
  PropertyRule& DependentRules(const std::function<void()>& declare) {
    RuleList<T>* const outer = context_->Target;
    context_->Target = &dependents_;
    try {
      declare();
    } catch (...) {
      context_->Target = outer;
      throw;
    }
    context_->Target = outer;
    return *this;
  }

  void Validate(const T& instance, std::vector<ValidationFailure>& failures) const override {
    for (const auto& condition : conditions_) {
      if (!condition(instance)) return;
    }
    const V* value = accessor_(instance);
    const std::size_t before = failures.size();
    for (const auto& check : checks_) {
      if (!Holds(check.Conditions, instance)) continue;
      auto placeholders = check.Test(instance, value);
      if (!placeholders) continue;
      std::optional<std::string> entered;
      if (value != nullptr && check.Message.find("{PropertyValue}") != std::string::npos) {
        entered = validation::FormatValue(*value);
      }
      failures.push_back(validation::MakeFailure(name_, displayName_, check.Message,
                                                 std::move(*placeholders), entered, secret_));
      if (cascade_ == CascadeMode::Stop) break;
    }
    if (failures.size() != before) return;
    for (const auto& rule : dependents_) rule->Validate(instance, failures);
  }

 private:
  // The placeholders of a failure, or nothing when the check passed.
  using Outcome = std::optional<validation::Placeholders>;
  using CheckTest = std::function<Outcome(const T&, const V*)>;

  struct Check {
    std::string Message;
    CheckTest Test;
    std::vector<Condition<T>> Conditions;
  };

  static Outcome Fail(bool failed, validation::Placeholders placeholders = {}) {
    if (!failed) return std::nullopt;
    return placeholders;
  }

  static bool Holds(const std::vector<Condition<T>>& conditions, const T& instance) {
    for (const auto& condition : conditions) {
      if (!condition(instance)) return false;
    }
    return true;
  }

  PropertyRule& Add(std::string message, CheckTest test) {
    checks_.push_back({std::move(message), std::move(test), {}});
    return *this;
  }

  template <typename M, typename Less>
  PropertyRule& ComparedTo(M T::*partner, std::string message, Less passes) {
    return Add(std::move(message), [partner, passes](const T& instance, const V* value) {
      if (value == nullptr) return Fail(false);
      const auto& other = instance.*partner;
      if constexpr (std::is_same_v<M, std::optional<typename validation::Unwrapped<M>::Type>>) {
        if (!other) return Fail(true, {{"ComparisonValue", ""}});
        return Fail(!passes(*value, *other),
                    {{"ComparisonValue", validation::FormatValue(*other)}});
      } else {
        return Fail(!passes(*value, other), {{"ComparisonValue", validation::FormatValue(other)}});
      }
    });
  }

  std::string name_;
  std::string displayName_;
  Accessor accessor_;
  std::vector<Condition<T>> conditions_;  // of the enclosing groups
  RuleContext<T>* context_;
  std::vector<Check> checks_;
  CascadeMode cascade_ = CascadeMode::Continue;
  bool secret_ = false;
  RuleList<T> dependents_;
};

// The base of every validator: rules are declared in the constructor of the
// derived class and may capture it, so a validator stays where it was made.
template <typename T>
class AbstractValidator {
 public:
  AbstractValidator(const AbstractValidator&) = delete;
  AbstractValidator& operator=(const AbstractValidator&) = delete;
  virtual ~AbstractValidator() = default;

  ValidationResult Validate(const T& instance, const CancellationToken& token = {}) const {
    ValidationResult result;
    for (const auto& rule : rules_) {
      token.ThrowIfCancellationRequested();
      rule->Validate(instance, result.Errors);
    }
    return result;
  }

  // Throws OperationCanceledException when `token` is cancelled before the
  // rules have run, and ValidationException carrying every failure.
  void ValidateAndThrow(const T& instance, const CancellationToken& token = {}) const {
    auto result = Validate(instance, token);
    if (!result.IsValid()) throw ValidationException(std::move(result.Errors));
  }

 protected:
  class ConditionalGroup {
   public:
    ConditionalGroup(AbstractValidator& owner, Condition<T> condition)
        : owner_(owner), condition_(std::move(condition)) {}
    // Declares rules that apply when the group's condition does not hold.
    void Otherwise(const std::function<void()>& declare) {
      owner_.Group([condition = condition_](const T& t) { return !condition(t); }, declare);
    }

   private:
    AbstractValidator& owner_;
    Condition<T> condition_;
  };

  AbstractValidator() = default;

  template <typename M>
  PropertyRule<T, typename validation::Unwrapped<M>::Type>& RuleFor(M T::*member) {
    using V = typename validation::Unwrapped<M>::Type;
    auto accessor = [member](const T& instance) -> const V* {
      const auto& value = instance.*member;
      if constexpr (std::is_same_v<M, V>) {
        return &value;
      } else {
        return value ? &*value : nullptr;
      }
    };
    return Emplace<V>(validation::MemberName(member), std::move(accessor));
  }

  // A rule on the command as a whole: empty name, empty display name.
  PropertyRule<T, T>& RuleForCommand() {
    return Emplace<T>(std::string(), [](const T& instance) { return &instance; });
  }

  // Rules declared by `declare` apply only when `condition` holds.
  ConditionalGroup When(Condition<T> condition, const std::function<void()>& declare) {
    Group(condition, declare);
    return ConditionalGroup(*this, std::move(condition));
  }

 private:
  template <typename V, typename Accessor>
  PropertyRule<T, V>& Emplace(std::string name, Accessor accessor) {
    auto rule =
        std::make_unique<PropertyRule<T, V>>(std::move(name), std::move(accessor), context_);
    auto& declared = *rule;
    context_.Target->push_back(std::move(rule));
    return declared;
  }

  void Group(Condition<T> condition, const std::function<void()>& declare) {
    context_.Conditions.push_back(std::move(condition));
    try {
      declare();
    } catch (...) {
      context_.Conditions.pop_back();
      throw;
    }
    context_.Conditions.pop_back();
  }

  RuleList<T> rules_;
  RuleContext<T> context_{&rules_, {}};
};

}  // namespace kt450
