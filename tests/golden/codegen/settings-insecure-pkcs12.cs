using System.Net.Http;
using System.Net.Http.Headers;

using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = true,
    MaxAutomaticRedirections = 10,
    ServerCertificateCustomValidationCallback = HttpClientHandler.DangerousAcceptAnyServerCertificateValidator,
    ClientCertificates = { new System.Security.Cryptography.X509Certificates.X509Certificate2("/etc/molvek/client.p12", "secret") },
})
{
    Timeout = TimeSpan.FromMilliseconds(30000),
};
var request = new HttpRequestMessage(new HttpMethod("POST"), "https://api.example.com/users");
request.Content = new StringContent("{\"a\":1}");
request.Content.Headers.ContentType = MediaTypeHeaderValue.Parse("application/json");

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
