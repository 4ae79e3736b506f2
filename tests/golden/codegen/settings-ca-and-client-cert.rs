// Cargo.toml: reqwest = { version = "0.12", features = ["multipart", "stream"] }, tokio = { version = "1", features = ["full"] }

#[tokio::main]
async fn main() -> Result<(), Box<dyn std::error::Error>> {
    let client = reqwest::Client::builder()
        .redirect(reqwest::redirect::Policy::limited(10))
        .timeout(std::time::Duration::from_millis(30000))
        .add_root_certificate(reqwest::Certificate::from_pem(&std::fs::read("/etc/molvek/ca.pem")?)?)
        .tls_built_in_root_certs(false)
        .identity(reqwest::Identity::from_pkcs8_pem(&std::fs::read("/etc/molvek/client.pem")?, &std::fs::read("/etc/molvek/client.key")?)?)
        .build()?;

    let response = client
        .request(reqwest::Method::POST, "https://api.example.com/users")
        .header("Content-Type", "application/json")
        .body(r#"{"a":1}"#)
        .send()
        .await?;

    println!("{}", response.status());
    println!("{}", response.text().await?);
    Ok(())
}
